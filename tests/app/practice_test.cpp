// The practice controls in the application, with the real channel and the real Linux player
// plug-in playing in real time into FluidSynth's "file" audio driver: the highlight never names a
// note that is not sounding (the text edited during the playback), the note the view marks at
// the cursor is the first note heard, a selection is the passage played, pause and the progress;
// a songbook song highlighted through its repeat.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include "channel/messenger.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "player_host_fixture.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "play/playback_controller.h"
#include "play/progress_bar.h"
#include "score/songbook_midi.h"
#include "song/front_matter.h"
#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"
#include "engraved/score_view.h"
#include "engraved/typeset_panel.h"
#include "edit/score_field.h"

class PracticeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(player_.start(QStringLiteral(SONVARO_PLUGIN_DIR), dir_.filePath(QStringLiteral("live.wav"))));
    }
    void cleanupTestCase() { player_.stop(); }

    // Convert "1234", then replace the text with "7_6_5_4_": "1234" sounds, and no character of
    // the new text may be marked as sounding, in the field or in the view.
    void anEditedTextIsNeverHighlighted() {
        PlaybackController playback;
        ScoreField field;
        ScoreView view;
        connect(&playback, &PlaybackController::soundingChanged, &field, &ScoreField::setSounding);
        connect(&playback, &PlaybackController::soundingChanged, &view, &ScoreView::setSounding);
        connect(&playback, &PlaybackController::staleChanged, &view, &ScoreView::setPlayingStale);
        connect(&field, &QPlainTextEdit::textChanged, &playback,
                [&] { playback.setFieldText(field.toPlainText()); });
        field.setPlainText(QStringLiteral("1234"));
        const QString path = convert(u"1234", playback);

        // Edited while it plays.
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(field.sounding().first >= 1, 10000);  // the highlight follows "1234"
        field.setPlainText(QStringLiteral("7_6_5_4_"));
        QCOMPARE(field.sounding(), qMakePair(-1, -1));
        QVERIFY(view.playingStale());
        const qsizetype before = sounding.count();
        QTRY_VERIFY_WITH_TIMEOUT(!playback.isPlaying(), 10000);
        for (qsizetype i = before; i < sounding.count(); ++i) QCOMPARE(sounding.at(i).at(0).toInt(), -1);
        QVERIFY2(!view.playingStale(), "the hint goes with the playback");

        // Edited before 播放, which plays the file converted last.
        sounding.clear();
        QSignalSpy stale(&playback, &PlaybackController::staleChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(!playback.isPlaying() && !stale.isEmpty(), 10000);
        QCOMPARE(stale.first().at(0).toBool(), true);
        for (const auto& args : sounding) QCOMPARE(args.at(0).toInt(), -1);

        // Back to the converted text: the highlight may show again.
        field.setPlainText(QStringLiteral("1234"));
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(field.sounding().first >= 0, 10000);
        playback.stop();
    }

    // In "1234567⏎7654321": the note the view marks at the cursor is the note heard first, from the
    // field's cursor (after a note's characters or on them) and from a click in the view.
    void theNoteMarkedAtTheCursorIsHeardFirst_data() {
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("heard");
        QTest::newRow("start") << 0 << 0;
        QTest::newRow("after 1") << 1 << 0;
        QTest::newRow("after 6") << 6 << 5;
        QTest::newRow("end of the first line") << 7 << 6;
        QTest::newRow("start of the second line") << 8 << 8;
        QTest::newRow("after 765") << 11 << 10;
        QTest::newRow("end") << 15 << 14;
    }
    void theNoteMarkedAtTheCursorIsHeardFirst() {
        QFETCH(int, cursor);
        QFETCH(int, heard);
        const QString text = QStringLiteral("1234567\n7654321");
        ScoreView view;
        view.setScoreNow(text);
        view.setCursorPosition(cursor);
        QCOMPARE(view.markedCharacter(), heard);
        QCOMPARE(
            firstHeard(text, [&](PlaybackController& playback) { return playback.tickAtCursor(cursor); }),
            heard);
    }
    void aClickedNoteIsHeardFirst() {
        const QString text = QStringLiteral("1234567\n7654321");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new ScoreField(&window);
        auto* panelWidget = new TypesetPanel(&window);
        TypesetPanel& panel = *panelWidget;
        layout->addWidget(field);
        layout->addWidget(panelWidget);
        field->setScore(text);
        panel.follow(field);
        window.resize(480, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The "6" of the first line.
        const QRectF six = panel.view()->noteRect(5);
        QVERIFY(!six.isEmpty());
        QTest::mouseClick(panel.view(), Qt::LeftButton, {}, six.center().toPoint());
        QCOMPARE(field->textCursor().position(), 6);
        QCOMPARE(panel.view()->markedCharacter(), 5);
        QCOMPARE(firstHeard(text,
                            [&](PlaybackController& playback) {
                                return playback.tickAtCursor(field->textCursor().position());
                            }),
                 5);
    }

    // A selection plays its passage only; with the loop on, round again from its first note.
    void aSelectionLoopsItsPassage() {
        PlaybackController playback;
        playback.setFieldText(QStringLiteral("1234567"));
        const QString path = convert(u"1234567", playback);
        playback.setSelection(4, 2);  // "34", dragged backwards
        playback.setLoop(true);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        QSignalSpy passage(&playback, &PlaybackController::passageChanged);
        playback.play(path);
        QCOMPARE(passage.last(), (QList<QVariant>{2, 4}));
        QList<int> seen;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     seen.clear();
                                     for (const auto& args : sounding) {
                                         const int index = args.at(0).toInt();
                                         if (index >= 0 && (seen.isEmpty() || seen.last() != index))
                                             seen.append(index);
                                     }
                                     return seen.size() >= 4;
                                 }()),
                                 15000);
        QCOMPARE(seen.mid(0, 4), (QList<int>{2, 3, 2, 3}));
        playback.stop();
    }

    void pauseHoldsTheHighlightAndTheProgressBarCountsBarsAndBeats() {
        PlaybackController playback;
        ProgressBar bar(&playback);
        bar.resize(400, bar.sizeHint().height());
        const QString path = convert(u"12345678", playback);
        QCOMPARE(bar.text(), QStringLiteral("第 1 小节 第 1 拍　0:00 / 0:03"));
        QSignalSpy paused(&playback, &PlaybackController::pausedChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(bar.tick() >= 400, 10000);
        playback.togglePause();
        // Every position answered from here on was asked after the pause (older answers are
        // dropped). The first few may still be on their way to the synthesizer's stop; after them
        // each must be the held one: a dozen polls prove the hold without a fixed wait, whatever
        // the load.
        QSignalSpy heldProgress(&playback, &PlaybackController::progressChanged);
        QTRY_COMPARE(paused.count(), 1);
        QVERIFY(playback.isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(heldProgress.count() >= 15, 15000);
        const std::int64_t held = heldProgress.last().at(0).toLongLong();
        for (qsizetype i = 3; i < heldProgress.count(); ++i)
            QCOMPARE(heldProgress.at(i).at(0).toLongLong(), held);
        QCOMPARE(bar.tick(), held);
        // A click on the second half of the bar moves to the start of the second bar.
        QCOMPARE(bar.tickAt(bar.width() * 3 / 4), 1600);
        playback.seek(1600);
        QTRY_COMPARE(bar.tick(), 1600);
        QCOMPARE(ProgressBar::barAndBeat(1600 + 400, playback.timing()), QStringLiteral("第 2 小节 第 2 拍"));
        playback.togglePause();
        QTRY_VERIFY_WITH_TIMEOUT(bar.tick() > 1600, 5000);
        QVERIFY(!playback.isPaused());
        playback.stop();
    }

    void theCountInComesBeforeTheFirstNote() {
        PlaybackController playback;
        const QString path = convert(u"12", playback);
        playback.setCountIn(true);
        QSignalSpy progress(&playback, &PlaybackController::progressChanged);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(!playback.isPlaying() && !progress.isEmpty(), 15000);
        // During the count-in nothing is highlighted and the progress waits at the music's start.
        bool countedIn = false;
        for (const auto& args : progress) {
            if (!args.at(1).toBool()) continue;
            countedIn = true;
            QCOMPARE(args.at(0).toLongLong(), 0);
        }
        QVERIFY(countedIn);
        QVERIFY(std::any_of(sounding.begin(), sounding.end(),
                            [](const auto& args) { return args.at(0).toInt() == 0; }));
        // The clicks go into practice.mid beside the file; output.mid stays the converter's.
        QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("practice.mid"))));
        std::ostream silent(nullptr);
        const auto bytes = sonvaro::MidiCreate().makeTextToMidiBytes(u"12", silent);
        QFile output(path);
        QVERIFY(output.open(QIODevice::ReadOnly));
        QCOMPARE(output.readAll(), QByteArray(reinterpret_cast<const char*>(bytes.bytes.data()),
                                              static_cast<qsizetype>(bytes.bytes.size())));
    }

    // A songbook song played through its repeat: the highlight names the written note of each
    // pass in turn, in the field and in the view (which draws a note for each of them).
    void aSongbookSongIsHighlightedThroughItsRepeat() {
        const QString text = QStringLiteral("|: 1 2 :| 3 4 |]");
        sonvaro::song::SongFields fields;
        fields.notation = sonvaro::song::Notation::Songbook;
        fields.meter = sonvaro::song::parseMeter(u"2/4");
        fields.tempo = 200;
        PlaybackController playback;
        ScoreField field;
        ScoreView view;
        connect(&playback, &PlaybackController::soundingChanged, &field, &ScoreField::setSounding);
        connect(&playback, &PlaybackController::soundingChanged, &view, &ScoreView::setSounding);
        field.setPlainText(text);
        playback.setFieldText(text);
        view.setSongFields(fields);
        view.setScoreNow(text);

        const QString path = dir_.filePath(QStringLiteral("songbook.mid"));
        sonvaro::ScoreTimeline timeline;
        std::ostream silent(nullptr);
        sonvaro::score::writeNotatedSongMidi(text.toStdU16String(), fields,
                                             std::filesystem::path(QFile::encodeName(path).toStdString()),
                                             silent, &timeline);
        playback.setConverted(path, timeline, 0);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(field.sounding().first >= 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!playback.isPlaying(), 15000);
        QList<int> heard;
        for (const auto& args : sounding) {
            const int index = args.at(0).toInt();
            if (index < 0) continue;
            if (heard.isEmpty() || heard.last() != index) heard.append(index);
            QCOMPARE(args.at(1).toInt(), index + 1);
        }
        QCOMPARE(heard, (QList<int>{3, 5, 3, 5, 10, 12}));
        for (const int index : heard)
            QVERIFY2(!view.noteRect(index).isEmpty(), qPrintable(QString::number(index)));
    }

private:
    QString convert(std::u16string_view score, PlaybackController& playback) {
        const QString path = dir_.filePath(QStringLiteral("output.mid"));
        sonvaro::ScoreTimeline timeline;
        std::ostream silent(nullptr);
        sonvaro::MidiCreate().makeTextToMidi(
            score, std::filesystem::path(QFile::encodeName(path).toStdString()), silent, &timeline);
        playback.setConverted(path, timeline, 0);
        return path;
    }

    // Converts `text`, plays it from the tick `start` names and returns the character of the
    // first note highlighted, as the player reports its position.
    template <typename Start>
    int firstHeard(const QString& text, Start start) {
        PlaybackController playback;
        playback.setFieldText(text);
        const QString path = convert(text.toStdU16String(), playback);
        const std::optional<std::int64_t> tick = start(playback);
        if (!tick) return -1;
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        playback.play(path, *tick);
        if (!QTest::qWaitFor([&] { return !sounding.isEmpty() && sounding.last().at(0).toInt() >= 0; },
                             10000))
            return -2;
        const int first = sounding.last().at(0).toInt();
        playback.stop();
        return first;
    }

    QTemporaryDir dir_;
    PlayerHostFixture player_;
};

QTEST_MAIN(PracticeTest)
#include "practice_test.moc"
