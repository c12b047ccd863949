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

#include "tool/incremental_timeline.h"
#include "tool/score_error.h"
#include "tool/score_timeline.h"
#include "typeset/layout.h"

// Lays scores out on a thread of its own, so that a big score never holds up the window. Only
// the newest request counts: one that arrives while another is being laid out replaces any that
// waits, and the one in progress is delivered only if nothing newer came. Results come back on
// the thread the worker lives on (the UI thread), through `done`.
//
// A long score is laid out only around a focus (the cursor, the sounding note): the lines within
// kWindowLines of it. Every note, tie and bar line of the window is where the whole layout puts
// it, from the whole score's timeline. That timeline is kept and brought up to date by reading
// again only around what changed since the text last asked for (an IncrementalTimeline), so a
// keystroke in a big score costs its neighbourhood, not the score; a new focus in the same text
// costs only the window's layout.
class LayoutWorker : public QObject {
    Q_OBJECT

public:
    static constexpr int kWindowLines = 120;

    struct Result {
        std::uint64_t request = 0;
        QString score;  // the text laid out (the field's, as it converts)
        double width = 0;
        std::shared_ptr<sonvaro::typeset::ScoreLayout> layout;
        // The layout's note and rest pieces made by a character, as item indices in character
        // order (ties in reading order): what a cursor's note is looked up in.
        std::vector<std::uint32_t> pieces;
        // The field's characters the layout covers: [windowBegin, windowEnd); all of them for a
        // whole layout.
        int windowBegin = 0, windowEnd = 0;
        bool whole = true;
        qint64 microseconds = 0;
        QString failure;  // empty when laid out
    };
    using Done = std::function<void(Result result)>;

    explicit LayoutWorker(Done done, QObject* parent = nullptr);
    ~LayoutWorker() override;

    // Asks for the lines of `score` around `focus` (a position in the field), laid out with
    // `options` (the row width among them); returns the request's number.
    std::uint64_t request(const QString& score, const sonvaro::typeset::Options& options, int focus);
    // The whole layout, done on the caller's thread (short scores, and tests).
    static Result layOut(std::uint64_t request, const QString& score,
                         const sonvaro::typeset::Options& options);

private:
    // The conversion of the text last asked for, kept on the worker's thread.
    struct Converted {
        QString score;
        std::u16string text;
        std::u16string spare;  // the previous text's memory, for the next one
        sonvaro::IncrementalTimeline timeline;
        std::vector<std::size_t> lineStarts;
    };
    struct Job {
        QString score;
        sonvaro::typeset::Options options;
        int focus = 0;
    };

    void run();
    Result layOutWindow(std::uint64_t request, const Job& job);

    Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    std::uint64_t newest_ = 0;
    bool stopping_ = false;
    std::unique_ptr<Converted> converted_;  // the worker's thread only
    std::thread thread_;
};
