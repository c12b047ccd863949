#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "typeset/layout.h"

// Lays scores out on a thread of its own, so that a big score never holds up the window. Only
// the newest request counts: one that arrives while another is being laid out replaces any that
// waits, and the one in progress is delivered only if nothing newer came. Results come back on
// the thread the worker lives on (the UI thread), through `done`.
class LayoutWorker : public QObject {
    Q_OBJECT

public:
    struct Result {
        std::uint64_t request = 0;
        QString score;  // the text laid out (the field's, as it converts)
        float width = 0;
        std::shared_ptr<sonvaro::typeset::ScoreLayout> layout;
        // The layout's note and rest pieces made by a character, as item indices in character
        // order (ties in reading order): what a cursor's note is looked up in.
        std::vector<std::uint32_t> pieces;
        qint64 microseconds = 0;
        QString failure;  // empty when laid out
    };
    using Done = std::function<void(Result result)>;

    explicit LayoutWorker(Done done, QObject* parent = nullptr);
    ~LayoutWorker() override;

    // Asks for `score` at `width`; returns the request's number.
    std::uint64_t request(const QString& score, float width);
    // The layout done on the caller's thread (small scores, and tests).
    static Result layOut(std::uint64_t request, const QString& score, float width);

private:
    void run();

    Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<QString, float>> pending_;
    std::uint64_t newest_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
