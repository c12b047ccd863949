#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

#include "lyrabox_plugin/lyrabox_plugin.h"
#include "tool/score_timeline.h"

// The playback a musician steers: which file plays, from where, how fast, looped or not, and
// which character of the score sounds. It talks to the player only through the channel client
// (LyraboxPlugin), polls "position" while something plays, and maps the player's tick to the
// score through the timeline of the conversion that wrote the file. A file that is not the one
// the page converted last plays without a highlight.
//
// Threading: the UI thread. Every call returns at once; the player's answers arrive later.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinSpeed = 25;
    static constexpr int kMaxSpeed = 400;
    static constexpr int kPollMs = 30;

    explicit PlaybackController(QObject* parent = nullptr);

    // The file a conversion wrote, its timeline, and where in the score field the converted text
    // began (the current line starts inside the field).
    void setConverted(const QString& path, const sonvaro::ScoreTimeline& timeline, int scoreOffset);

    // Plays `path` from `startTick` at the current speed and loop setting.
    void play(const QString& path, std::int64_t startTick = 0);
    // The tick where the note under `cursor` (a position in the score field) starts, from the
    // last conversion's timeline: the note made by that character or the first one after it.
    std::optional<std::int64_t> tickAtCursor(int cursor) const;
    void stop();

    int speed() const { return speed_; }
    void setSpeed(int percent);
    // The tempo of the melody at 100 % (a song's own, else the converter's ♩≈123): what the
    // speed's beats per minute are counted from.
    std::int64_t baseMicrosecondsPerBeat() const { return baseMicrosecondsPerBeat_; }
    void setBaseMicrosecondsPerBeat(std::int64_t microseconds);
    bool loop() const { return loop_; }
    void setLoop(bool loop);
    bool isPlaying() const { return playing_; }

    // The beats per minute the converted file plays at for `percent`.
    static int
    beatsPerMinute(int percent,
                   std::int64_t microsecondsPerBeat = sonvaro::ScoreTimeline::kMicrosecondsPerBeat);

signals:
    // The characters [charIndex, charEnd) of the score field whose note sounds; -1, -1 when none.
    void soundingChanged(int charIndex, int charEnd);
    void playingChanged(bool playing);
    void baseTempoChanged();
    // A call failed: the player's error code and message, and its reason ("missing-file",
    // "not-midi", ...; empty when it gave none).
    void failed(const QString& code, const QString& message, const QString& reason);

private:
    void poll();
    void onPosition(const lyrabox_plugin::PlayerPosition& position);
    void finish();
    void setSounding(int charIndex, int charEnd);

    QTimer pollTimer_;
    bool pollPending_ = false;
    bool playing_ = false;
    int speed_ = 100;
    std::int64_t baseMicrosecondsPerBeat_ = sonvaro::ScoreTimeline::kMicrosecondsPerBeat;
    bool loop_ = false;
    int sounding_ = -1;
    int soundingEnd_ = -1;
    unsigned generation_ = 0;  // replies of an earlier playback are ignored

    // The last conversion.
    QString convertedPath_;
    std::optional<sonvaro::ScoreTimeline> converted_;
    int convertedOffset_ = 0;
    // The timeline of the playback in progress (a conversion while it plays does not change it).
    std::optional<sonvaro::ScoreTimeline> playing_timeline_;
    int playingOffset_ = 0;
};
