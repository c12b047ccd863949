/*
 * Starts, stops and steers the player through asynchronous client calls, and turns its reported
 * position into the range of score characters to highlight. A successful play() starts the timer,
 * each poll() asks for the position, and onPosition() looks the tick up in the timeline that
 * play() set aside. generation_ ties replies to the playback that asked for them: play() and
 * stop() raise it, and a play or position reply carrying an older number is dropped. Every ending
 * goes through finish().
 */
#include "playback/playback_controller.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

PlaybackController::PlaybackController(QObject* parent) : QObject(parent) {
    pollTimer_.setInterval(kPollMs);
    connect(&pollTimer_, &QTimer::timeout, this, &PlaybackController::poll);
}

void PlaybackController::setConverted(const QString& path, const sonvaro::ScoreTimeline& timeline,
                                      int scoreOffset) {
    convertedPath_ = path;
    converted_ = timeline;
    convertedOffset_ = scoreOffset;
}

void PlaybackController::setBaseMicrosecondsPerBeat(std::int64_t microseconds) {
    // Zero or less is refused because beatsPerMinute() divides by such a value.
    if (microseconds == baseMicrosecondsPerBeat_ || microseconds <= 0) return;
    baseMicrosecondsPerBeat_ = microseconds;
    emit baseTempoChanged();
}

int PlaybackController::beatsPerMinute(int percent, std::int64_t microsecondsPerBeat) {
    // 500000 microseconds per beat is 120 beats per minute; at 75 % that is 90.
    const double base = 60e6 / static_cast<double>(microsecondsPerBeat);
    return static_cast<int>(std::lround(base * percent / 100.0));
}

std::optional<std::int64_t> PlaybackController::tickAtCursor(int cursor) const {
    // Also keeps the subtraction below from going negative, which would wrap to a huge unsigned
    // position.
    if (!converted_ || cursor < convertedOffset_) return std::nullopt;
    const auto local = static_cast<std::uint32_t>(cursor - convertedOffset_);
    // The note whose characters hold the cursor (a mark edits the note before it), else the next.
    for (const auto& note : converted_->notes) {
        // The end is exclusive: a note with characters 3 to 5 holds positions 3 and 4. Notes made
        // by no character are passed over.
        if (note.charIndex != sonvaro::ScoreTimeline::kNoCharacter && note.charIndex <= local &&
            local < note.charEnd) {
            return note.startTick;
        }
    }
    const std::size_t next = converted_->firstNoteFrom(local);
    if (next == sonvaro::ScoreTimeline::npos) return std::nullopt;
    return converted_->notes[next].startTick;
}

void PlaybackController::play(const QString& path, std::int64_t startTick) {
    // From here on, replies meant for an earlier playback no longer match.
    const unsigned generation = ++generation_;
    if (converted_ && path == convertedPath_) {
        // A copy, so a later setConverted() leaves the highlight of this playback alone. Another
        // path gets no timeline and so no highlight.
        playing_timeline_ = converted_;
        playingOffset_ = convertedOffset_;
    } else {
        playing_timeline_.reset();
    }
    setSounding(-1, -1);
    QPointer<PlaybackController> self(this);
    lyrabox_plugin::PlayOptions options;
    options.startTick = startTick;
    options.speedPercent = speed_;
    options.loop = loop_;
    LyraboxPlugin::client().playMusic(
        path.toStdString(), options, [self, generation](std::optional<LyraboxPlugin::Error> error) {
            // The reply can come after this object is gone or after a newer play() or stop(); self
            // is tested first because the comparison reads a member.
            if (!self || generation != self->generation_) return;
            if (error) {
                self->finish();
                emit self->failed(QString::fromStdString(error->code), QString::fromStdString(error->message),
                                  QString::fromStdString(error->reason));
                return;
            }
            // Starting a file while another plays doesn't announce playing a second time.
            if (!self->playing_) {
                self->playing_ = true;
                emit self->playingChanged(true);
            }
            self->pollTimer_.start();
            // Asks at once instead of waiting for the first timer tick, so the highlight isn't a
            // full interval late.
            self->poll();
        });
}

void PlaybackController::stop() {
    // Without this, the reply to a play() still under way would start the polling again after the
    // stop.
    ++generation_;
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().stop([self](std::optional<LyraboxPlugin::Error> error) {
        if (self && error)
            emit self->failed(QString::fromStdString(error->code), QString::fromStdString(error->message),
                              QString::fromStdString(error->reason));
    });
    // The page shows the stop right away, without waiting for the player's answer.
    finish();
}

void PlaybackController::setSpeed(int percent) {
    // Clamped before the comparison: 500 becomes 400, and asking for 500 again changes nothing.
    percent = std::clamp(percent, kMinSpeed, kMaxSpeed);
    if (percent == speed_) return;
    speed_ = percent;
    if (!playing_) return;
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().setSpeed(percent, [self](std::optional<LyraboxPlugin::Error> error) {
        if (self && error)
            emit self->failed(QString::fromStdString(error->code), QString::fromStdString(error->message),
                              QString::fromStdString(error->reason));
    });
}

void PlaybackController::setLoop(bool loop) {
    if (loop == loop_) return;
    loop_ = loop;
    if (!playing_) return;
    LyraboxPlugin::client().setLoop(loop);
}

void PlaybackController::poll() {
    // One request at a time; if replies take longer than the timer's interval, its extra ticks are
    // skipped instead of piling up requests.
    if (pollPending_ || !playing_) return;
    pollPending_ = true;
    const unsigned generation = generation_;
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().position([self,
                                      generation](std::optional<lyrabox_plugin::PlayerPosition> position,
                                                  std::optional<LyraboxPlugin::Error> error) {
        if (!self) return;
        // Cleared before the generation check: a reply from an earlier playback must still free
        // the way, or the new one would never be polled.
        self->pollPending_ = false;
        if (generation != self->generation_) return;
        if (!position) {
            // A missing position ends the playback even without an error; failed() follows only
            // when there is one.
            self->finish();
            if (error)
                emit self->failed(QString::fromStdString(error->code), QString::fromStdString(error->message),
                                  QString::fromStdString(error->reason));
            return;
        }
        self->onPosition(*position);
    });
}

void PlaybackController::onPosition(const lyrabox_plugin::PlayerPosition& position) {
    // Any state other than Playing counts as the end, which is how a file that has run out is
    // noticed.
    if (position.state != lyrabox_plugin::PlayerPosition::State::Playing) {
        finish();
        return;
    }
    if (!playing_timeline_) return;
    const std::size_t index = playing_timeline_->noteAt(position.tick);
    if (index == sonvaro::ScoreTimeline::npos) {
        setSounding(-1, -1);
        return;
    }
    const auto& note = playing_timeline_->notes[index];
    if (note.charIndex == sonvaro::ScoreTimeline::kNoCharacter) {
        setSounding(-1, -1);
        return;
    }
    // The timeline counts characters from the start of the converted text, the field from its own:
    // with an offset of 20, characters 3 to 5 become 23 to 25.
    setSounding(playingOffset_ + static_cast<int>(note.charIndex),
                playingOffset_ + static_cast<int>(note.charEnd));
}

// Can be called when nothing plays: playingChanged(false) is sent only if playing_ was set, and
// after clearing it, so listeners that ask isPlaying() get the new state.
void PlaybackController::finish() {
    pollTimer_.stop();
    setSounding(-1, -1);
    if (playing_) {
        playing_ = false;
        emit playingChanged(false);
    }
}

void PlaybackController::setSounding(int charIndex, int charEnd) {
    // Polls come many times during one note; only a change of range is signalled.
    if (charIndex == sounding_ && charEnd == soundingEnd_) return;
    sounding_ = charIndex;
    soundingEnd_ = charEnd;
    emit soundingChanged(charIndex, charEnd);
}
