/*
 * Lays out scores on a background thread and hands results back on the thread this object lives
 * on. request() leaves one job under mutex_ and wakes run(), which takes it, calls layOutWindow()
 * without the lock and posts the result for done_. Jobs are matched by number: newest_ is compared
 * before posting and again at delivery, so an outdated layout is dropped at either point.
 * layOutWindow() converts the whole score but typesets only the lines near the focus, keeping the
 * conversion in converted_ for the next request; layOut() typesets a whole score on the caller's
 * thread.
 */
#include "typeset/layout_worker.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <ostream>

#include "document/line_end_offsets.h"
#include "song/lyrics.h"
#include "tool/MidiCreate.h"

namespace {

using sonvaro::typeset::Item;

// The note and rest pieces made by a character, by character (ties keep reading order).
std::vector<std::uint32_t> piecesOf(const sonvaro::typeset::ScoreLayout& layout) {
    // Holds indices into layout.items, not copies. Items 0, 1 and 2 with charIndex 4, 4 and 2 come
    // out as 2, 0, 1; the sort has to be stable to keep 0 before 1.
    std::vector<std::uint32_t> pieces;
    const auto& items = layout.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if ((items[i].kind == Item::Kind::Note || items[i].kind == Item::Kind::Rest) &&
            items[i].charIndex >= 0)
            pieces.push_back(static_cast<std::uint32_t>(i));
    }
    const auto byCharacter = [&items](std::uint32_t a, std::uint32_t b) {
        return items[a].charIndex < items[b].charIndex;
    };
    // In reading order the pieces are already nearly in character order.
    if (!std::is_sorted(pieces.begin(), pieces.end(), byCharacter))
        std::stable_sort(pieces.begin(), pieces.end(), byCharacter);
    return pieces;
}

}  // namespace

// The thread may enter run() before this constructor returns, so the members run() uses must be
// declared ahead of thread_.
LayoutWorker::LayoutWorker(Done done, QObject* parent)
    : QObject(parent), done_(std::move(done)), thread_([this] { run(); }) {}

// stopping_ is set under the mutex so that run() cannot miss it between testing its condition and
// going to sleep. The join keeps the members alive until run() has returned.
LayoutWorker::~LayoutWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    wake_.notify_one();
    thread_.join();  // a layout in progress ends first: its result is dropped
}

// Overwrites a job still waiting, so at most one is ever queued. Job and number change under one
// lock, which lets run() take newest_ as the number of the job it finds.
std::uint64_t LayoutWorker::request(const QString& score, const sonvaro::typeset::Options& options,
                                    int focus) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        pending_ = Job{score, options, focus};
        number = ++newest_;
    }
    wake_.notify_one();
    return number;
}

// Uses no shared state of the worker. windowEnd starts as the score's full length, so a failed
// layout still reports a range.
LayoutWorker::Result LayoutWorker::layOut(std::uint64_t request, const QString& score,
                                          const sonvaro::typeset::Options& options) {
    Result result;
    result.request = request;
    result.score = score;
    result.width = options.maxWidth;
    result.windowEnd = static_cast<int>(score.size());
    QElapsedTimer timer;
    timer.start();
    try {
        const std::u16string text = score.toStdU16String();
        auto layout =
            std::make_shared<sonvaro::typeset::ScoreLayout>(sonvaro::typeset::typesetScore(text, options));
        sonvaro::typeset::dropCarriageReturns(*layout, text);  // positions are the field's
        result.pieces = piecesOf(*layout);
        result.windowEnd = static_cast<int>(LineEndOffsets::toEditor(text, text.size()));
        result.layout = std::move(layout);
    } catch (const std::exception& error) {
        result.failure = QString::fromUtf8(error.what());
    }
    result.microseconds = timer.nsecsElapsed() / 1000;
    return result;
}

// Positions pass through three forms here: the field's, the whole text's and the window's, which
// count from begin. converted_ is used without the lock, so this must run on the worker thread
// alone.
LayoutWorker::Result LayoutWorker::layOutWindow(std::uint64_t request, const Job& job) {
    QElapsedTimer timer;
    timer.start();
    Result result;
    result.request = request;
    result.score = job.score;
    result.width = job.options.maxWidth;
    result.whole = false;
    try {
        // The conversion depends on the text alone: a new focus, width or other option with the
        // same score goes straight to the layout.
        if (!converted_ || converted_->score != job.score) {
            // What the whole score plays; on a fault, what plays before it. The last conversion's
            // memory is used again: a fresh timeline of a big score costs more in page faults than
            // the conversion itself.
            std::unique_ptr<Converted> converted =
                converted_ ? std::move(converted_) : std::make_unique<Converted>();
            converted->score = job.score;
            converted->text.assign(reinterpret_cast<const char16_t*>(job.score.utf16()),
                                   static_cast<std::size_t>(job.score.size()));
            converted->error.reset();
            converted->lineStarts.clear();
            std::ostream silent(nullptr);
            try {
                sonvaro::MidiCreate().makeTextToMidiFile(converted->text, silent, &converted->timeline);
            } catch (const sonvaro::ScoreError& error) {
                // The first error is the one kept. With a fault at index 120, characters 0 to 119
                // are converted again on their own; if they fail too, the timeline stays empty.
                converted->error = error;
                converted->timeline = {};
                try {
                    sonvaro::MidiCreate().makeTextToMidiFile(
                        std::u16string_view(converted->text).substr(0, error.index()), silent,
                        &converted->timeline);
                } catch (const sonvaro::ScoreError&) {
                    converted->timeline = {};
                }
            }
            converted->lineStarts.push_back(0);  // the first line; then one after every line feed
            for (std::size_t i = 0; i < converted->text.size(); ++i) {
                if (converted->text[i] == u'\n') converted->lineStarts.push_back(i + 1);
            }
            converted_ = std::move(converted);
        }
        const Converted& c = *converted_;
        const std::u16string_view text(c.text);

        // The lines around the focus, in the text as it converts.
        const std::size_t focus = LineEndOffsets::toFile(text, std::max(job.focus, 0));
        const auto line = static_cast<std::size_t>(
            std::upper_bound(c.lineStarts.begin(), c.lineStarts.end(), focus) - c.lineStarts.begin() - 1);
        const std::size_t firstLine = line > kWindowLines ? line - kWindowLines : 0;
        const std::size_t endLine = std::min(c.lineStarts.size(), line + kWindowLines + 1);
        const std::size_t begin = c.lineStarts[firstLine];
        const std::size_t end = endLine < c.lineStarts.size() ? c.lineStarts[endLine] : text.size();
        const std::u16string_view window = text.substr(begin, end - begin);

        // The notes and instrument changes its characters made, at their own ticks.
        sonvaro::ScoreTimeline part;
        const auto inWindow = [begin, end](std::uint32_t charIndex) {
            return charIndex != sonvaro::ScoreTimeline::kNoCharacter && charIndex >= begin && charIndex < end;
        };
        // The notes are in the order of their characters (a template pair kept by an open setting
        // has none and comes first): the window's are found by a binary search.
        const auto& notes = c.timeline.notes;
        auto from = notes.begin();
        if (from != notes.end() && from->charIndex == sonvaro::ScoreTimeline::kNoCharacter) ++from;
        from = std::partition_point(
            from, notes.end(), [begin](const sonvaro::TimedNote& note) { return note.charIndex < begin; });
        for (auto note = from; note != notes.end() && note->charIndex < end; ++note) {
            if (!inWindow(note->charIndex)) continue;
            sonvaro::TimedNote moved = *note;
            // layoutScore() sees only the window, so characters count from its start: with begin
            // 200, character 215 becomes 15. The ticks stay as they are.
            moved.charIndex -= static_cast<std::uint32_t>(begin);
            moved.charEnd -= static_cast<std::uint32_t>(begin);
            part.notes.push_back(moved);
        }
        for (const sonvaro::TimedProgram& program : c.timeline.programs) {
            if (!inWindow(program.charIndex)) continue;
            sonvaro::TimedProgram moved = program;
            moved.charIndex -= static_cast<std::uint32_t>(begin);
            part.programs.push_back(moved);
        }
        // A fault inside the window goes to the layout at its place there; one outside is added to
        // the result afterwards.
        std::optional<sonvaro::ScoreError> error;
        if (c.error && c.error->index() >= begin && c.error->index() < end)
            error = c.error->movedTo(window, c.error->index() - begin);

        sonvaro::typeset::Options windowOptions = job.options;
        if (!windowOptions.song.verses.empty()) {
            // The verses go on from the notes before the window.
            const auto sounding = [](const sonvaro::TimedNote& n) {
                return sonvaro::song::isSoundingNote(n);
            };
            // With 12 sounding notes before the window and 30 from its start to the score's end,
            // soundingBefore is 12 and soundingTotal 42. The total runs past the window's end.
            windowOptions.song.soundingBefore =
                static_cast<std::size_t>(std::count_if(notes.begin(), from, sounding));
            windowOptions.song.soundingTotal = static_cast<std::size_t>(
                windowOptions.song.soundingBefore + std::count_if(from, notes.end(), sounding));
        }
        windowOptions.endsScore = end == text.size();  // no double bar where only the window ends
        auto layout = std::make_shared<sonvaro::typeset::ScoreLayout>(
            sonvaro::typeset::layoutScore(window, part, error ? &*error : nullptr, windowOptions));
        // Back to the whole text's characters, then to the field's.
        for (Item& item : layout->items) {
            // A negative index means no character and must stay negative. The shift has to come
            // before dropCarriageReturns(), which is given the whole text.
            if (item.charIndex >= 0) item.charIndex += static_cast<std::int32_t>(begin);
            if (item.charEnd >= 0) item.charEnd += static_cast<std::int32_t>(begin);
        }
        for (sonvaro::typeset::Mark& mark : layout->marks) {
            if (mark.charIndex >= 0) mark.charIndex += static_cast<std::int32_t>(begin);
            if (mark.charEnd >= 0) mark.charEnd += static_cast<std::int32_t>(begin);
        }
        if (c.error) layout->error = c.error;  // the score's fault is told wherever it stands
        sonvaro::typeset::dropCarriageReturns(*layout, text);
        result.pieces = piecesOf(*layout);
        result.windowBegin = static_cast<int>(LineEndOffsets::toEditor(text, begin));
        result.windowEnd = static_cast<int>(LineEndOffsets::toEditor(text, end));
        result.layout = std::move(layout);
    } catch (const std::exception& failure) {
        result.failure = QString::fromUtf8(failure.what());
    }
    result.microseconds = timer.nsecsElapsed() / 1000;
    return result;
}

void LayoutWorker::run() {
    for (;;) {
        Job job;
        std::uint64_t number = 0;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping too, so a request made during a layout is
            // picked up without another wake.
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
            number = newest_;
        }
        Result result = layOutWindow(number, job);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (number != newest_) continue;  // something newer waits: this one is stale
        }
        QPointer<LayoutWorker> self(this);
        // Posts to this object's event loop, so done_ runs on its thread and not on this one.
        QMetaObject::invokeMethod(
            this,
            [self, result = std::move(result)]() mutable {
                // A newer request may come between posting and delivery: if 8 is asked for while 7
                // is queued, 7 is dropped here. newest_ is read without the mutex, so request()
                // belongs on this same thread.
                if (self && result.request == self->newest_) self->done_(std::move(result));
            },
            Qt::QueuedConnection);
    }
}
