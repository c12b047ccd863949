// The playback controller with the real channel and the real Linux player plug-in, playing in
// real time into FluidSynth's "file" audio driver, so it runs without a sound card: the highlight
// goes through the score's characters in order and goes away at the end; stop and loop.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <ostream>

#include "channel/messenger.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "play/playback_controller.h"
#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"

class PlaybackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qputenv("SONVARO_AUDIO_DRIVER", "file");
        qputenv("SONVARO_AUDIO_FILE", QFile::encodeName(dir_.filePath(QStringLiteral("live.wav"))));
        messenger_ = std::make_unique<sonvaro::channel::Messenger>([](std::function<void()> task) {
            QMetaObject::invokeMethod(
                qApp, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
        });
        registrar_ = std::make_unique<sonvaro::channel::PluginRegistrar>(messenger_.get());
        sonvaro::channel::PluginLoader::Load(std::filesystem::path(SONVARO_PLUGIN_DIR) /
                                                 "lyrabox_plugin_plugin.so",
                                             "LyraboxPluginRegisterWithRegistrar", *registrar_);
        LyraboxPlugin::setMessenger(messenger_.get());
    }
    void cleanupTestCase() {
        LyraboxPlugin::setMessenger(nullptr);
        registrar_.reset();
        messenger_.reset();
    }

    void highlightFollowsTheScoreInOrderAndGoesAtTheEnd() {
        PlaybackController playback;
        const QString path = convert(u"1 23", playback);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        QSignalSpy playing(&playback, &PlaybackController::playingChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(playing.count() == 2, 15000);  // started, then ended
        QCOMPARE(playing.at(0).at(0).toBool(), true);
        QCOMPARE(playing.at(1).at(0).toBool(), false);
        QList<int> seen;
        for (const auto& args : sounding) {
            const int index = args.at(0).toInt();
            if (index >= 0 && (seen.isEmpty() || seen.last() != index)) seen.append(index);
        }
        QCOMPARE(seen, (QList<int>{0, 1, 2, 3}));  // "1", the rest " ", "2", "3"
        QCOMPARE(sounding.last().at(0).toInt(), -1);
        QCOMPARE(sounding.last().at(1).toInt(), -1);
    }

    void stopEndsThePlaybackAndTheHighlight() {
        PlaybackController playback;
        const QString path = convert(u"1155665 4433221", playback);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        QSignalSpy playing(&playback, &PlaybackController::playingChanged);
        playback.play(path);
        QTRY_VERIFY_WITH_TIMEOUT(!sounding.isEmpty() && sounding.last().at(0).toInt() >= 1, 10000);
        playback.stop();
        QCOMPARE(playing.last().at(0).toBool(), false);
        QCOMPARE(sounding.last().at(0).toInt(), -1);
        QVERIFY(!playback.isPlaying());
        // The player agrees: nothing plays after the stop.
        bool stopped = false;
        LyraboxPlugin::client().position(
            [&stopped](std::optional<lyrabox_plugin::PlayerPosition> position, auto) {
                stopped = position && position->state == lyrabox_plugin::PlayerPosition::State::Stopped;
            });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 5000);
    }

    void aLoopStartsAgainUntilStopped() {
        PlaybackController playback;
        playback.setLoop(true);
        const QString path = convert(u"12", playback);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        playback.play(path);
        QList<int> seen;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     seen.clear();
                                     for (const auto& args : sounding) {
                                         const int index = args.at(0).toInt();
                                         if (index >= 0 && (seen.isEmpty() || seen.last() != index))
                                             seen.append(index);
                                     }
                                     return seen.size() >= 3;
                                 }()),
                                 15000);
        QCOMPARE(seen.mid(0, 3), (QList<int>{0, 1, 0}));
        QVERIFY(playback.isPlaying());
        playback.stop();
        QVERIFY(!playback.isPlaying());
    }

    void aFileThatWasNotConvertedLastIsNotHighlighted() {
        PlaybackController playback;
        convert(u"1234", playback);
        // Another file, written without telling the controller.
        const QString other = dir_.filePath(QStringLiteral("other.mid"));
        std::ostream silent(nullptr);
        sonvaro::MidiCreate().makeTextToMidi(
            u"56", std::filesystem::path(QFile::encodeName(other).toStdString()), silent);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        QSignalSpy playing(&playback, &PlaybackController::playingChanged);
        playback.play(other);
        QTRY_VERIFY_WITH_TIMEOUT(playing.count() == 2, 15000);
        for (const auto& args : sounding) QCOMPARE(args.at(0).toInt(), -1);
    }

    void playFromTheCursorFindsTheNoteUnderIt() {
        PlaybackController playback;
        playback.setFieldText(QStringLiteral("[p:12]1 3_5"));
        convert(u"[p:12]1 3_5", playback);
        // The setting's "]" makes the first pair (ticks 0-400); the note at the cursor is the one
        // whose characters end at it or hold it.
        QCOMPARE(playback.tickAtCursor(6), std::optional<std::int64_t>(0));      // after "]"
        QCOMPARE(playback.tickAtCursor(7), std::optional<std::int64_t>(400));    // after "1"
        QCOMPARE(playback.tickAtCursor(9), std::optional<std::int64_t>(1200));   // after "3"
        QCOMPARE(playback.tickAtCursor(10), std::optional<std::int64_t>(1200));  // after its "_"
        QCOMPARE(playback.tickAtCursor(11), std::optional<std::int64_t>(2000));  // after "5"
        QCOMPARE(playback.tickAtCursor(12), std::nullopt);
        QCOMPARE(PlaybackController::beatsPerMinute(100), 123);
        QCOMPARE(PlaybackController::beatsPerMinute(50), 62);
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

    QTemporaryDir dir_;
    std::unique_ptr<sonvaro::channel::Messenger> messenger_;
    std::unique_ptr<sonvaro::channel::PluginRegistrar> registrar_;
};

QTEST_GUILESS_MAIN(PlaybackTest)
#include "playback_test.moc"
