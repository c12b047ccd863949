/*
 * Steers one playback at a time through asynchronous calls to the plugin client. play() settles
 * which conversion and passage apply, lets playedFile() choose or write the file to hand over, and
 * on the player's reply starts the timer that drives poll() and onPosition() until finish().
 * Replies can arrive late, so callbacks hold a QPointer, and those tied to one playback compare
 * the generation number that play() and stop() raise. setConverted() snapshots the field text and
 * song fields held at that moment, so setFieldText() and setSongFields() must run before it;
 * play() copies that snapshot to playing_score_.
 */
#include "play/playback_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "io/output_file.h"
#include "lyrabox_plugin/player_protocol.h"
#include "tool/score_cursor.h"
#include "util/console.h"
#include "util/file_system_path.h"

namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PlaybackController::PlaybackController(QObject* parent) : QObject(parent) {
    // The timer is only configured here: play()'s reply starts it and finish() stops it.
    pollTimer_.setInterval(kPollMs);
    connect(&pollTimer_, &QTimer::timeout, this, &PlaybackController::poll);
}

void PlaybackController::setConverted(const QString& path, const sonvaro::ScoreTimeline& timeline,
                                      int scoreOffset, Accompanied accompanied) {
    // fieldText_ and songFields_ are copied, not referenced, so that later edits can be compared
    // with what was converted.
    converted_ = Converted{path, timeline, scoreOffset, fieldText_, std::move(accompanied), songFields_};
    if (playing_) return;  // the progress bar goes on showing what plays
    // Set before the file is read, so that a file that cannot be opened or parsed still gives the
    // progress bar a length.
    timing_ = Timing{timeline.endTick()};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        try {
            const auto read = sonvaro::practice::readTiming(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size())));
            timing_ = Timing{read.endTick, read.division, read.microsPerQuarter,
                             sonvaro::practice::Metre::of(read)};
        } catch (const sonvaro::practice::MidiFormatError&) {
            // The timeline's length and the template's metre stand.
        }
    }
    emit timingChanged();
}

void PlaybackController::setFieldText(const QString& text) {
    fieldText_ = text;
    updateStale();
}

void PlaybackController::setSongFields(const QString& written) {
    songFields_ = written;
    updateStale();
}

void PlaybackController::forgetConverted() {
    // Stopping comes first because finish() still evaluates staleness against playing_score_,
    // which is cleared below.
    if (playing_) stop();
    converted_.reset();
    playing_score_.reset();
    passage_.reset();
    countInBar_ = {};
    timing_ = Timing{};
    emit passageChanged(-1, -1);
    emit timingChanged();
    emit progressChanged(0, false);
}

void PlaybackController::setSelection(int begin, int end) {
    // A selection dragged backwards arrives with its ends swapped; sorting them keeps begin <= end
    // for passageOf().
    selectionBegin_ = std::min(begin, end);
    selectionEnd_ = std::max(begin, end);
}

void PlaybackController::setBaseMicrosecondsPerBeat(std::int64_t microseconds) {
    // Zero and negative tempos are refused because beatsPerMinute() divides by this value.
    if (microseconds == baseMicrosecondsPerBeat_ || microseconds <= 0) return;
    baseMicrosecondsPerBeat_ = microseconds;
    emit baseTempoChanged();
}

int PlaybackController::beatsPerMinute(int percent, std::int64_t microsecondsPerBeat) {
    // 60e6 is the microseconds in a minute. At 500000 per beat the base is 120, so 50 percent
    // gives 60; lround() rounds to the nearest whole beat.
    const double base = 60e6 / static_cast<double>(microsecondsPerBeat);
    return static_cast<int>(std::lround(base * percent / 100.0));
}

std::optional<std::int64_t> PlaybackController::tickAtCursor(int cursor) const {
    if (!converted_ || cursor < converted_->offset) return std::nullopt;
    // The text is cut at the offset so that it, the cursor and the timeline's character indexes
    // all count from the start of the converted text. With offset 10, cursor 14 is looked up as 4.
    const std::u16string text = converted_->fieldText.mid(converted_->offset).toStdU16String();
    const std::size_t note = sonvaro::noteAtCursor(converted_->timeline, text,
                                                   static_cast<std::uint32_t>(cursor - converted_->offset));
    if (note == sonvaro::ScoreTimeline::npos) return std::nullopt;
    return converted_->timeline.notes[note].startTick;
}

std::optional<PlaybackController::Passage> PlaybackController::passageOf(int begin, int end) const {
    if (!converted_ || begin == end) return std::nullopt;
    const int offset = converted_->offset;
    // Positions before the converted text are clamped to its start: with offset 10, a selection
    // from 4 to 15 becomes 0 to 5. Without the clamp the cast to unsigned would turn a negative
    // position into a huge one.
    const auto local = [offset](int position) {
        return static_cast<std::uint32_t>(std::max(0, position - offset));
    };
    const auto passage = sonvaro::passageOf(converted_->timeline, local(begin), local(end));
    if (!passage) return std::nullopt;
    const auto& notes = converted_->timeline.notes;
    // first and last are indexes into the notes; their character positions get the offset back, so
    // the result is in the field's coordinates and covers whole notes even if the selection was
    // narrower.
    return Passage{passage->fromTick, passage->toTick,
                   offset + static_cast<int>(notes[passage->first].charIndex),
                   offset + static_cast<int>(notes[passage->last].charEnd)};
}

// Returns `path` when there is nothing to add or the MIDI cannot be parsed, the practice copy when
// one was written, and nullopt when another exception stopped the work. It also refreshes timing_
// and countInBar_, so play() must call it before mapping any tick.
std::optional<QString> PlaybackController::playedFile(const QString& path, std::int64_t startTick) {
    // Cleared up front so that no early return or exception leaves the previous playback's
    // count-in shifting the ticks of this one.
    countInBar_ = {};
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return path;  // the player says what is wrong with it
        const QByteArray bytes = file.readAll();
        std::span<const std::uint8_t> midi(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size()));
        const sonvaro::practice::SmfTiming timing = sonvaro::practice::readTiming(midi);
        timing_ = Timing{timing.endTick, timing.division, timing.microsPerQuarter,
                         sonvaro::practice::Metre::of(timing)};
        // Only the file converted last has its accompanied twin.
        std::vector<std::uint8_t> accompanied;
        // `midi` is only a view. `accompanied` is declared outside this block because the view may
        // point into it until makePracticeFile() has run.
        if (accompaniment_ && playing_score_ && playing_score_->accompanied) {
            accompanied = playing_score_->accompanied();
            if (!accompanied.empty()) midi = accompanied;
        }
        // An accompaniment alone is reason enough for a copy, since its notes are not in the file
        // at `path`.
        if (!countIn_ && !metronome_ && accompanied.empty()) return path;
        const sonvaro::practice::PracticeFile practice =
            sonvaro::practice::makePracticeFile(midi, {startTick, countIn_, metronome_, timing_.metre});
        // Beside the file it is made from, never in its place: output.mid stays the converter's.
        const QString practicePath = QFileInfo(path).dir().filePath(QStringLiteral("practice.mid"));
        sonvaro::OutputFile out(toFileSystemPath(practicePath));
        out.write(practice.bytes);
        out.commit();
        // Set only after the commit: if writing throws, the count-in stays empty.
        countInBar_ = practice.countIn;
        return practicePath;
    } catch (const sonvaro::practice::MidiFormatError&) {
        // Not a file the clicks can be added to: the player plays it as it is, or says why not.
        timing_ = Timing{};
        return path;
    } catch (const std::exception& error) {
        // The failure is reported here, so play() only has to wind down when it gets nullopt.
        emit failed(QStringLiteral("practice"), QString::fromLocal8Bit(error.what()), QString());
        return std::nullopt;
    }
}

void PlaybackController::play(const QString& path, std::int64_t startTick) {
    // From here on, replies and positions belonging to an earlier playback no longer match and are
    // dropped.
    const unsigned generation = ++generation_;
    setSounding(-1, -1);
    setPaused(false);
    const bool current = converted_ && path == converted_->path && converted_->fieldText == fieldText_ &&
                         converted_->songFields == songFields_;
    // Looser than `current`: a conversion whose text has since been edited still supplies the
    // timeline and accompaniment, and updateStale() marks it out of date. It must be set before
    // playedFile(), which reads it.
    playing_score_ = converted_ && path == converted_->path ? converted_ : std::nullopt;
    playingPath_ = path;
    // A selection means its passage only while the field holds the text that was converted.
    passage_ = current ? passageOf(selectionBegin_, selectionEnd_) : std::nullopt;
    // A selected passage overrides the tick the caller asked for.
    if (passage_) startTick = passage_->fromTick;
    emit passageChanged(passage_ ? passage_->charBegin : -1, passage_ ? passage_->charEnd : -1);

    const std::optional<QString> file = playedFile(path, startTick);
    emit timingChanged();
    if (!file) {
        finish();
        return;
    }
    sonvaro::lyrabox_plugin::PlayOptions options;
    options.startTick = startTick;
    options.speedPercent = speed_;
    options.loop = loop_;
    // The player counts ticks in the file it is given, which may begin with a count-in bar, so the
    // passage's score ticks are converted. countInBar_ is already the one for this file.
    if (passage_) {
        options.fromTick = countInBar_.toPlayback(passage_->fromTick);
        options.toTick = countInBar_.toPlayback(passage_->toTick);
    } else if (countInBar_.ticks > 0 && loop_) {
        // Round and round the music, the count-in heard once (from the start of the piece).
        options.fromTick = countInBar_.toPlayback(0);
    }
    // When one playback replaces another, playing_ is still true while playing_score_ has just
    // changed, so staleness is judged anew without waiting for the reply.
    updateStale();
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().playMusic(file->toStdString(), options,
                                      [self, generation](std::optional<LyraboxPlugin::Error> error) {
                                          if (!self || generation != self->generation_) return;
                                          if (error) {
                                              // State is wound down before the error is emitted,
                                              // so listeners to failed() already see the playback
                                              // as ended.
                                              self->finish();
                                              self->fail(*error);
                                              return;
                                          }
                                          // A playback started over a running one does not
                                          // announce playingChanged again.
                                          if (!self->playing_) {
                                              self->playing_ = true;
                                              emit self->playingChanged(true);
                                          }
                                          self->updateStale();
                                          self->pollTimer_.start();
                                          // Asks at once instead of waiting for the first timer
                                          // interval.
                                          self->poll();
                                      });
}

void PlaybackController::stop() {
    // Raised so that a play() reply still on its way cannot set playing_ again after the stop. The
    // controller finishes without waiting for the player; a failed stop is still reported.
    ++generation_;
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().stop([self](std::optional<LyraboxPlugin::Error> error) {
        if (self && error) self->fail(*error);
    });
    finish();
}

void PlaybackController::togglePause() {
    if (!playing_) return;
    const bool pausing = !paused_;
    // The new state is shown before the player answers. Raising the count makes poll() discard
    // positions requested before this press, and an error in the reply puts the old state back.
    ++pauseToggles_;
    setPaused(pausing);
    QPointer<PlaybackController> self(this);
    const auto done = [self, pausing](std::optional<LyraboxPlugin::Error> error) {
        if (!self || !error) return;
        self->setPaused(!pausing);
        // Nothing to pause or resume: the melody ended by itself after the last position seen.
        // That is the end of the playback, not a fault to show; the next poll tells it.
        namespace reason = sonvaro::lyrabox_plugin::reason;
        if (error->reason == (pausing ? reason::kNotPlaying : reason::kNotPaused)) return;
        self->fail(*error);
    };
    if (pausing) {
        LyraboxPlugin::client().pause(done);
    } else {
        LyraboxPlugin::client().resume(done);
    }
}

void PlaybackController::seek(std::int64_t scoreTick) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With an end of 4800, 5000 becomes 4800 and -20 becomes 0.
    scoreTick = std::clamp<std::int64_t>(scoreTick, 0, std::max<std::int64_t>(0, timing_.endTick));
    if (!playing_) {
        if (converted_) play(converted_->path, scoreTick);
        return;
    }
    // Moves the progress display at once; the next position from the player then confirms or
    // corrects it.
    emit progressChanged(scoreTick, false);
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().seek(countInBar_.toPlayback(scoreTick),
                                 [self](std::optional<LyraboxPlugin::Error> error) {
                                     if (self && error) self->fail(*error);
                                 });
}

void PlaybackController::setSpeed(int percent) {
    percent = std::clamp(percent, kMinSpeed, kMaxSpeed);
    if (percent == speed_) return;
    // Kept even when nothing plays, because play() passes it on as an option. A request for 10
    // percent has been raised to 25 by now.
    speed_ = percent;
    if (!playing_) return;
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().setSpeed(percent, [self](std::optional<LyraboxPlugin::Error> error) {
        if (self && error) self->fail(*error);
    });
}

void PlaybackController::setLoop(bool loop) {
    if (loop == loop_) return;
    loop_ = loop;
    if (!playing_) return;
    LyraboxPlugin::client().setLoop(loop);
}

void PlaybackController::poll() {
    // At most one position request is outstanding, so a player slower than the timer does not
    // collect a queue of them.
    if (pollPending_ || !playing_) return;
    pollPending_ = true;
    const unsigned generation = generation_;
    const unsigned pauseToggles = pauseToggles_;
    QPointer<PlaybackController> self(this);
    LyraboxPlugin::client().position(
        [self, generation, pauseToggles](std::optional<sonvaro::lyrabox_plugin::PlayerPosition> position,
                                         std::optional<LyraboxPlugin::Error> error) {
            if (!self) return;
            // Cleared before the generation check: a dropped reply that left it set would block
            // every later poll.
            self->pollPending_ = false;
            if (generation != self->generation_) return;
            // Asked before a pause or a resume: its state would undo the button's until the next poll.
            if (position && pauseToggles != self->pauseToggles_) return;
            // A reply without a position ends the playback even if pause was pressed meanwhile,
            // and even when it carries no error.
            if (!position) {
                self->finish();
                if (error) self->fail(*error);
                return;
            }
            self->onPosition(*position);
        });
}

void PlaybackController::onPosition(const sonvaro::lyrabox_plugin::PlayerPosition& position) {
    using State = sonvaro::lyrabox_plugin::PlayerPosition::State;
    // Any state other than playing or paused means the playback is over; this is how a melody that
    // ends by itself is noticed.
    if (position.state != State::Playing && position.state != State::Paused) {
        finish();
        return;
    }
    setPaused(position.state == State::Paused);
    const bool countingIn = countInBar_.holds(position.tick);
    const std::int64_t scoreTick = countInBar_.toScore(position.tick);
    emit progressChanged(scoreTick, countingIn);
    // Nothing sounds during the count-in or a pause, and nothing is shown of a text since edited.
    if (!playing_score_ || textStale() || countingIn || paused_) {
        setSounding(-1, -1);
        return;
    }
    const std::size_t index = playing_score_->timeline.noteAt(scoreTick);
    // No highlight when no note is found at this tick, or when the note has no character of its
    // own in the text.
    if (index == sonvaro::ScoreTimeline::npos ||
        playing_score_->timeline.notes[index].charIndex == sonvaro::ScoreTimeline::kNoCharacter) {
        setSounding(-1, -1);
        return;
    }
    const auto& note = playing_score_->timeline.notes[index];
    setSounding(playing_score_->offset + static_cast<int>(note.charIndex),
                playing_score_->offset + static_cast<int>(note.charEnd));
}

// Harmless to call twice, since each signal is sent only on a change. playing_ is cleared before
// playingChanged so that slots reading the shown tempo get the song's, and updateStale() comes
// last because nothing counts as stale once playing_ is false.
void PlaybackController::finish() {
    pollTimer_.stop();
    setSounding(-1, -1);
    setPaused(false);
    if (playing_) {
        playing_ = false;
        emit playingChanged(false);
    }
    updateStale();
}

void PlaybackController::setSounding(int charIndex, int charEnd) {
    if (charIndex == sounding_ && charEnd == soundingEnd_) return;
    sounding_ = charIndex;
    soundingEnd_ = charEnd;
    emit soundingChanged(charIndex, charEnd);
}

void PlaybackController::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    emit pausedChanged(paused);
}

bool PlaybackController::textStale() const {
    return playing_ && playing_score_ && playing_score_->fieldText != fieldText_;
}

// What plays came from a text or song fields the editor no longer holds.
void PlaybackController::updateStale() {
    const bool stale =
        textStale() || (playing_ && playing_score_ && playing_score_->songFields != songFields_);
    // Only a text edit shifts the character positions, so changed song fields mark the playback
    // stale but leave the highlight. Clearing here avoids a wrong highlight until the next poll.
    if (textStale()) setSounding(-1, -1);
    if (stale == stale_) return;
    stale_ = stale;
    emit staleChanged(stale);
}

void PlaybackController::fail(const LyraboxPlugin::Error& error) {
    emit failed(qText(error.code), qText(error.message), qText(error.reason));
}
