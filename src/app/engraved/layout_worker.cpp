#include "engraved/layout_worker.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>

#include "edit/line_end_offsets.h"
#include "song/lyrics.h"

namespace {

using sonvaro::typeset::Item;

// The note and rest pieces made by a character, by character (ties keep reading order).
std::vector<std::uint32_t> piecesOf(const sonvaro::typeset::ScoreLayout& layout) {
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

// Where each line begins: the first, then one after every line feed. The vector's memory is used
// again from text to text.
void findLineStarts(std::u16string_view text, std::vector<std::size_t>& starts) {
    starts.assign(1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') starts.push_back(i + 1);
    }
}

}  // namespace

LayoutWorker::LayoutWorker(Done done, QObject* parent)
    : QObject(parent), done_(std::move(done)), thread_([this] { run(); }) {}

LayoutWorker::~LayoutWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    wake_.notify_one();
    thread_.join();  // a layout in progress ends first: its result is dropped
}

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

LayoutWorker::Result LayoutWorker::layOutWindow(std::uint64_t request, const Job& job) {
    QElapsedTimer timer;
    timer.start();
    Result result;
    result.request = request;
    result.score = job.score;
    result.width = job.options.maxWidth;
    result.whole = false;
    try {
        if (!converted_) {
            converted_ = std::make_unique<Converted>();
            converted_->score = job.score;
            converted_->text.assign(reinterpret_cast<const char16_t*>(job.score.utf16()),
                                    static_cast<std::size_t>(job.score.size()));
            converted_->timeline.reset(converted_->text);
            findLineStarts(converted_->text, converted_->lineStarts);
        } else if (converted_->score != job.score) {
            // What the whole score plays (on a fault, what plays before it), read again only
            // around what changed since the last text.
            Converted& c = *converted_;
            c.spare.assign(reinterpret_cast<const char16_t*>(job.score.utf16()),
                           static_cast<std::size_t>(job.score.size()));
            const sonvaro::TextEdit edit = sonvaro::findEdit(c.text, c.spare);
            c.text.swap(c.spare);
            c.score = job.score;
            c.timeline.update(c.text, edit);
            findLineStarts(c.text, c.lineStarts);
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
        const sonvaro::ScoreTimeline part = c.timeline.part(begin, end);
        const std::optional<sonvaro::ScoreError>& fault = c.timeline.error();
        std::optional<sonvaro::ScoreError> error;
        if (fault && fault->index() >= begin && fault->index() < end)
            error = fault->movedTo(window, fault->index() - begin);

        sonvaro::typeset::Options windowOptions = job.options;
        if (!windowOptions.song.verses.empty()) {
            // The verses go on from the notes before the window.
            const auto sounding = [](const sonvaro::TimedNote& n) {
                return sonvaro::song::isSoundingNote(n);
            };
            // The whole timeline is put together only for a song: a long score with lyrics is rare.
            const sonvaro::ScoreTimeline whole = c.timeline.timeline();
            const auto& notes = whole.notes;
            const auto from =
                std::partition_point(notes.begin(), notes.end(), [begin](const sonvaro::TimedNote& note) {
                    return note.charIndex == sonvaro::ScoreTimeline::kNoCharacter || note.charIndex < begin;
                });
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
            if (item.charIndex >= 0) item.charIndex += static_cast<std::int32_t>(begin);
            if (item.charEnd >= 0) item.charEnd += static_cast<std::int32_t>(begin);
        }
        for (sonvaro::typeset::Mark& mark : layout->marks) {
            if (mark.charIndex >= 0) mark.charIndex += static_cast<std::int32_t>(begin);
            if (mark.charEnd >= 0) mark.charEnd += static_cast<std::int32_t>(begin);
        }
        if (fault) layout->error = fault;  // the score's fault is told wherever it stands
        sonvaro::typeset::dropCarriageReturns(*layout, text);
        result.pieces = piecesOf(*layout);
        result.windowBegin = static_cast<int>(LineEndOffsets::toEditor(text, begin));
        result.windowEnd = static_cast<int>(LineEndOffsets::toEditor(text, end));
        result.layout = std::move(layout);
    } catch (const std::exception& failure) {
        result.failure = QString::fromUtf8(failure.what());
        converted_.reset();  // it may stand half updated: the next text is read whole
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
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
            number = newest_;
        }
        // A songbook-notation song is read and drawn whole, as written.
        Result result =
            job.options.songbook ? layOut(number, job.score, job.options) : layOutWindow(number, job);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (number != newest_) continue;  // something newer waits: this one is stale
        }
        QPointer<LayoutWorker> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, result = std::move(result)]() mutable {
                if (self && result.request == self->newest_) self->done_(std::move(result));
            },
            Qt::QueuedConnection);
    }
}
