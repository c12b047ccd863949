#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lyrabox_plugin/lyrabox_plugin.h"
#include "practice/practice_file.h"
#include "tool/score_timeline.h"

// The playback a musician steers: which file plays, from where, how fast, looped or not, a
// passage, a count-in and a metronome, pause and seek, and which character of the score sounds.
// It talks to the player only through the channel client (LyraboxPlugin), polls "position"
// while something plays, and maps the player's tick to the score through the timeline of the
// conversion that wrote the file (kept with the field's text of that moment). The highlight
// shows only while the field still holds that text: a file that is not the one converted last,
// or a text edited since, plays without one.
//
// With the count-in or the metronome on, the player plays a copy of the file with the clicks
// ("practice.mid" beside it, see practice_file.h); every tick told outside is the score's. With
// the accompaniment on, that copy is made from the conversion with the chord names played (a
// songbook song's; the file converted stays without them).
//
// Threading: the UI thread. Every call returns at once; the player's answers arrive later.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinSpeed = 25;
    static constexpr int kMaxSpeed = 400;
    static constexpr int kPollMs = 30;

    // A passage of the score: the ticks it covers and the field's characters of its notes.
    struct Passage {
        std::int64_t fromTick = 0;
        std::int64_t toTick = 0;
        int charBegin = 0;
        int charEnd = 0;

        friend bool operator==(const Passage&, const Passage&) = default;
    };

    // What the progress bar shows of the file playing, in the score's ticks.
    struct Timing {
        std::int64_t endTick = 0;
        int division = 400;
        std::int64_t microsPerQuarter = sonvaro::ScoreTimeline::kMicrosecondsPerBeat;
        sonvaro::practice::Metre metre;
    };

    // The converted file's bytes with the accompaniment added, made when first asked for (the
    // same conversion, so the same ticks); empty for a score that has none to add. May throw.
    using Accompanied = std::function<std::vector<std::uint8_t>()>;

    explicit PlaybackController(QObject* parent = nullptr);

    // The file a conversion wrote, its timeline, and where in the score field the converted text
    // began (the current line starts inside the field). The field's text of this moment (as
    // setFieldText() last told it) goes with them, and what plays it with the accompaniment.
    void setConverted(const QString& path, const sonvaro::ScoreTimeline& timeline, int scoreOffset,
                      Accompanied accompanied = {});
    // The field's text, after every edit: the highlight needs the text that was converted.
    void setFieldText(const QString& text);
    // The song's fields (key, metre, tempo, ...) as a file's head writes them, after every change:
    // a conversion reads them too, so what plays is out of date once they differ from its own.
    void setSongFields(const QString& written);
    // A new or opened score: whatever played stops, and the last conversion, its passage and
    // its timing are forgotten (the progress starts from nothing).
    void forgetConverted();
    // The field's selection [begin, end) (begin == end: none): with one, playing plays its passage.
    void setSelection(int begin, int end);

    // Plays `path` from `startTick` of the score at the current speed and loop setting, the
    // selected passage when the field has one and still holds the converted text.
    void play(const QString& path, std::int64_t startTick = 0);
    // The tick where the note at `cursor` (a position in the score field) starts, from the last
    // conversion's timeline: see sonvaro::noteAtCursor.
    std::optional<std::int64_t> tickAtCursor(int cursor) const;
    // The passage of the field's characters [begin, end) in the last conversion.
    std::optional<Passage> passageOf(int begin, int end) const;
    void stop();
    // Holds the playback where it is, or goes on from there.
    void togglePause();
    // Moves the playback to `scoreTick`; when nothing plays, plays the converted file from there.
    void seek(std::int64_t scoreTick);

    int speed() const { return speed_; }
    void setSpeed(int percent);
    // The tempo of the melody at 100 % (a song's own, else the converter's ♩≈123): what the
    // speed's beats per minute are counted from.
    std::int64_t baseMicrosecondsPerBeat() const { return baseMicrosecondsPerBeat_; }
    void setBaseMicrosecondsPerBeat(std::int64_t microseconds);
    // The tempo to show at 100 %: the file's own while one plays, else the song's.
    std::int64_t shownMicrosecondsPerBeat() const {
        return playing_ ? timing_.microsPerQuarter : baseMicrosecondsPerBeat_;
    }
    bool loop() const { return loop_; }
    void setLoop(bool loop);
    bool countIn() const { return countIn_; }
    void setCountIn(bool on) { countIn_ = on; }
    bool metronome() const { return metronome_; }
    void setMetronome(bool on) { metronome_ = on; }
    bool accompaniment() const { return accompaniment_; }
    void setAccompaniment(bool on) { accompaniment_ = on; }
    bool isPlaying() const { return playing_; }
    bool isPaused() const { return paused_; }
    // Of the file playing, or else of the last conversion.
    const Timing& timing() const { return timing_; }
    // The passage being played, if any.
    const std::optional<Passage>& passage() const { return passage_; }

    // The beats per minute the converted file plays at for `percent`.
    static int
    beatsPerMinute(int percent,
                   std::int64_t microsecondsPerBeat = sonvaro::ScoreTimeline::kMicrosecondsPerBeat);

signals:
    // The characters [charIndex, charEnd) of the score field whose note sounds; -1, -1 when none.
    void soundingChanged(int charIndex, int charEnd);
    void playingChanged(bool playing);
    void baseTempoChanged();
    void pausedChanged(bool paused);
    // While playing: the field no longer holds the text, or the song no longer the fields, that
    // were converted into what plays.
    void staleChanged(bool stale);
    // Where the playback is, in the score's ticks; during the count-in, where the music starts.
    void progressChanged(qint64 scoreTick, bool countingIn);
    // The passage being played, as the field's characters; -1, -1 when the whole plays.
    void passageChanged(int charBegin, int charEnd);
    void timingChanged();
    // A call failed: the player's error code and message, and its reason ("missing-file",
    // "not-midi", ...; empty when it gave none).
    void failed(const QString& code, const QString& message, const QString& reason);

private:
    void poll();
    void onPosition(const sonvaro::lyrabox_plugin::PlayerPosition& position);
    void finish();
    void setSounding(int charIndex, int charEnd);
    void setPaused(bool paused);
    void updateStale();
    // The field's text is no longer the one converted into what plays: its characters would
    // name other notes.
    bool textStale() const;
    void fail(const LyraboxPlugin::Error& error);
    // The file to hand to the player: `path` itself, or its copy with the clicks.
    std::optional<QString> playedFile(const QString& path, std::int64_t startTick);

    QTimer pollTimer_;
    bool pollPending_ = false;
    bool playing_ = false;
    bool paused_ = false;
    bool stale_ = false;
    int speed_ = 100;
    std::int64_t baseMicrosecondsPerBeat_ = sonvaro::ScoreTimeline::kMicrosecondsPerBeat;
    bool loop_ = false;
    bool countIn_ = false;
    bool metronome_ = false;
    bool accompaniment_ = false;
    int sounding_ = -1;
    int soundingEnd_ = -1;
    unsigned generation_ = 0;    // replies of an earlier playback are ignored
    unsigned pauseToggles_ = 0;  // positions asked for before the last pause or resume are ignored
    QString fieldText_;
    QString songFields_;
    int selectionBegin_ = 0;
    int selectionEnd_ = 0;

    // The last conversion, with the field's text it was made from.
    struct Converted {
        QString path;
        sonvaro::ScoreTimeline timeline;
        int offset = 0;
        QString fieldText;
        Accompanied accompanied;
        QString songFields;
    };
    std::optional<Converted> converted_;
    // The playback in progress: what it plays (a conversion while it plays does not change it),
    // where its count-in bar lies, and its passage.
    std::optional<Converted> playing_score_;
    QString playingPath_;
    sonvaro::practice::CountIn countInBar_;
    std::optional<Passage> passage_;
    Timing timing_;
};
