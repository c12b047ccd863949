#include "typeset/layout_worker.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>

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

std::uint64_t LayoutWorker::request(const QString& score, float width) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        pending_ = std::make_pair(score, width);
        number = ++newest_;
    }
    wake_.notify_one();
    return number;
}

LayoutWorker::Result LayoutWorker::layOut(std::uint64_t request, const QString& score, float width) {
    Result result;
    result.request = request;
    result.score = score;
    result.width = width;
    QElapsedTimer timer;
    timer.start();
    try {
        const std::u16string text = score.toStdU16String();
        auto layout = std::make_shared<sonvaro::typeset::ScoreLayout>(
            sonvaro::typeset::typesetScore(text, {width, 16}));
        sonvaro::typeset::dropCarriageReturns(*layout, text);  // positions are the field's
        using Kind = sonvaro::typeset::Item::Kind;
        const auto& items = layout->items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if ((items[i].kind == Kind::Note || items[i].kind == Kind::Rest) && items[i].charIndex >= 0)
                result.pieces.push_back(static_cast<std::uint32_t>(i));
        }
        // In reading order the pieces are already nearly in character order.
        if (!std::is_sorted(result.pieces.begin(), result.pieces.end(),
                            [&items](std::uint32_t a, std::uint32_t b) {
                                return items[a].charIndex < items[b].charIndex;
                            })) {
            std::stable_sort(result.pieces.begin(), result.pieces.end(),
                             [&items](std::uint32_t a, std::uint32_t b) {
                                 return items[a].charIndex < items[b].charIndex;
                             });
        }
        result.layout = std::move(layout);
    } catch (const std::exception& error) {
        result.failure = QString::fromUtf8(error.what());
    }
    result.microseconds = timer.nsecsElapsed() / 1000;
    return result;
}

void LayoutWorker::run() {
    for (;;) {
        std::pair<QString, float> job;
        std::uint64_t number = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
            number = newest_;
        }
        Result result = layOut(number, job.first, job.second);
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
