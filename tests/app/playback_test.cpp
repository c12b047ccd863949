// The playback controller with the real channel and the real Linux player plug-in, playing in
// real time into FluidSynth's "file" audio driver, so it runs without a sound card: the highlight
// goes through the score's characters in order and goes away at the end; stop and loop.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "channel/messenger.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "app_test_support.h"
#include "player_host_fixture.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "play/playback_controller.h"
#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"

// Turns short scores into MIDI files, plays them through PlaybackController and checks what its
// signals report. One plug-in host serves the whole run, from initTestCase to cleanupTestCase, so
// a test that starts a playback also stops it or waits for its end. convert() writes the file and
// gives the controller the timeline made with it; play() then leads to playingChanged and
// soundingChanged, which signal spies record while the QTRY waits run the event loop.
class PlaybackTest : public QObject {
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the test functions, so none of them meets a host that did
    // not start.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(player_.start(QStringLiteral(SONVARO_PLUGIN_DIR), dir_.filePath(QStringLiteral("live.wav"))));
    }
    void cleanupTestCase() { player_.stop(); }

    // The host's guard: a delivery that throws ends in a console line, never in Qt's event loop,
    // and the channel goes on answering.
    void aFailingDeliveryEndsInAConsoleLine() {
        ConsoleCapture console;
        sonvaro::channel::Messenger& messenger = player_.host().messenger();
        int calls = 0;
        // The handler keeps a reference to the local counter, so it must be taken off the channel
        // again before this function returns.
        messenger.SetMessageHandler(
            "test_failing", [&calls](const std::uint8_t*, std::size_t, sonvaro::channel::BinaryReply) {
                if (++calls == 1) throw std::runtime_error("a handler's fault");
                throw 42;  // not even an exception class
            });
        messenger.Send("test_failing", nullptr, 0);
        QTRY_VERIFY_WITH_TIMEOUT(console.has(QStringLiteral("通道消息处理失败 a handler's fault")), 10000);
        messenger.Send("test_failing", nullptr, 0);
        // An int carries no message, so the expected line is the bare prefix, while the
        // runtime_error above adds its what() text after it.
        QTRY_VERIFY_WITH_TIMEOUT(console.has(QStringLiteral("通道消息处理失败")), 10000);
        messenger.SetMessageHandler("test_failing", nullptr);
        // Two calls prove that the second message still reached the handler after the first
        // delivery had thrown.
        QCOMPARE(calls, 2);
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
        // The same character may be reported several times in a row, so repeats are folded into
        // one entry and -1 (nothing sounding) is skipped. Reports of 0, 0, -1, 1 would give {0,
        // 1}.
        for (const auto& args : sounding) {
            const int index = args.at(0).toInt();
            if (index >= 0 && (seen.isEmpty() || seen.last() != index)) seen.append(index);
        }
        QCOMPARE(seen, (QList<int>{0, 1, 2, 3}));  // "1", the rest " ", "2", "3"
        // The last report must clear both ends of the highlighted range, start and end, or a mark
        // would stay on the score after the music.
        QCOMPARE(sounding.last().at(0).toInt(), -1);
        QCOMPARE(sounding.last().at(1).toInt(), -1);
    }

    void stopEndsThePlaybackAndTheHighlight() {
        PlaybackController playback;
        const QString path = convert(u"1155665 4433221", playback);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        QSignalSpy playing(&playback, &PlaybackController::playingChanged);
        playback.play(path);
        // Waits for the second character, so that stop() interrupts a playback that is under way
        // and already has a highlight to clear.
        QTRY_VERIFY_WITH_TIMEOUT(!sounding.isEmpty() && sounding.last().at(0).toInt() >= 1, 10000);
        playback.stop();
        // Read straight after stop() with no wait between: the controller has to announce the end
        // and clear the highlight before stop() returns.
        QCOMPARE(playing.last().at(0).toBool(), false);
        QCOMPARE(sounding.last().at(0).toInt(), -1);
        QVERIFY(!playback.isPlaying());
        // The player agrees: nothing plays after the stop.
        bool stopped = false;
        // The controller's own flag is not enough, so the plug-in is asked directly. The answer
        // arrives later through the event loop, hence the wait below; an empty position leaves the
        // flag false and fails the test.
        LyraboxPlugin::client().position(
            [&stopped](std::optional<sonvaro::lyrabox_plugin::PlayerPosition> position, auto) {
                stopped =
                    position && position->state == sonvaro::lyrabox_plugin::PlayerPosition::State::Stopped;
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
        // The list is rebuilt from the whole spy each time the condition is evaluated. In "12"
        // there are just two characters, so a third entry can only come from a new round: 0, 1,
        // then 0 again.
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
        // Starting a new round must not count as an end: the controller still says it is playing
        // until stop() is called.
        QVERIFY(playback.isPlaying());
        playback.stop();
        QVERIFY(!playback.isPlaying());
    }

    void aFileThatWasNotConvertedLastIsNotHighlighted() {
        PlaybackController playback;
        convert(u"1234", playback);
        // Another file, written without telling the controller.
        const QString other = dir_.filePath(QStringLiteral("other.mid"));
        // A stream without a buffer discards what is written to it, which keeps the converter's
        // text out of the test log.
        std::ostream silent(nullptr);
        sonvaro::MidiCreate().makeTextToMidi(
            u"56", std::filesystem::path(QFile::encodeName(other).toStdString()), silent);
        QSignalSpy sounding(&playback, &PlaybackController::soundingChanged);
        QSignalSpy playing(&playback, &PlaybackController::playingChanged);
        playback.play(other);
        QTRY_VERIFY_WITH_TIMEOUT(playing.count() == 2, 15000);
        // The controller holds the timeline of "1234" for output.mid. Were it applied to
        // other.mid, indexes of 0 and above would show up here.
        for (const auto& args : sounding) QCOMPARE(args.at(0).toInt(), -1);
    }

    void playFromTheCursorFindsTheNoteUnderIt() {
        PlaybackController playback;
        playback.setFieldText(QStringLiteral("[p:12]1 3_5"));
        convert(u"[p:12]1 3_5", playback);
        // The setting's "]" makes the first pair (ticks 0-400); the note at the cursor is the one
        // whose characters end at it or hold it.
        QCOMPARE(playback.tickAtCursor(6), std::optional<std::int64_t>(0));      // after "]"
        // The characters count from 0, so "1" is character 6 and the cursor stands at 7 after it.
        // Its note starts at 400, where the first pair ends.
        QCOMPARE(playback.tickAtCursor(7), std::optional<std::int64_t>(400));    // after "1"
        QCOMPARE(playback.tickAtCursor(9), std::optional<std::int64_t>(1200));   // after "3"
        QCOMPARE(playback.tickAtCursor(10), std::optional<std::int64_t>(1200));  // after its "_"
        // The "3" with its "_" runs from 1200 to 2000, twice the 400 ticks of the plain "1", so
        // "5" starts at 2000.
        QCOMPARE(playback.tickAtCursor(11), std::optional<std::int64_t>(2000));  // after "5"
        // The text has 11 characters, so 11 is the last cursor position in it and 12 lies outside.
        QCOMPARE(playback.tickAtCursor(12), std::nullopt);
        QCOMPARE(PlaybackController::beatsPerMinute(100), 123);
        QCOMPARE(PlaybackController::beatsPerMinute(50), 62);
    }

private:
    // Tests share the one output.mid in dir_, and each call overwrites it. The path is returned
    // because play() must be given the same one that setConverted() received for the highlight to
    // work.
    QString convert(std::u16string_view score, PlaybackController& playback) {
        const QString path = dir_.filePath(QStringLiteral("output.mid"));
        sonvaro::ScoreTimeline timeline;
        std::ostream silent(nullptr);
        sonvaro::MidiCreate().makeTextToMidi(
            score, std::filesystem::path(QFile::encodeName(path).toStdString()), silent, &timeline);
        playback.setConverted(path, timeline, 0);
        return path;
    }

    // Declared before player_ and therefore destroyed after it: the directory holds the WAV file
    // that the player writes to.
    QTemporaryDir dir_;
    PlayerHostFixture player_;
};

QTEST_MAIN(PlaybackTest)
#include "playback_test.moc"
