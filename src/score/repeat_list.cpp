#include <algorithm>
#include <vector>

#include "score/score.h"

namespace sonvaro::score {

namespace {

// How often the repeat ending at `end` plays: as many times as its endings are numbered, else 2.
int timesOf(const Part& part, std::size_t end) {
    int most = 0;
    // The endings of the group: from the bar after the passage's start up to the last ending after `end`.
    for (std::size_t b = end + 1; b < part.bars.size() && !part.bars[b].ending.empty(); ++b) {
        for (int n : part.bars[b].ending) most = std::max(most, n);
        if (part.bars[b].endingStop && !part.bars[b].repeatEnd) break;
    }
    for (std::size_t b = end + 1; b-- > 0 && !part.bars[b].ending.empty();) {
        for (int n : part.bars[b].ending) most = std::max(most, n);
    }
    return most > 0 ? most : part.bars[end].repeatTimes;
}

// Where each bar's repeat sign leads and whether a bar lies in a repeated passage, found in two
// sweeps over the bars: asked bar by bar, a long song without repeats would walk to its end
// from every bar.
class RepeatMap {
public:
    explicit RepeatMap(const Part& part) : startOf_(part.bars.size(), 0), repeated_(part.bars.size(), false) {
        const std::size_t count = part.bars.size();
        // The nearest "|:" at or before each bar, else the song's start.
        for (std::size_t b = 0; b < count; ++b) {
            startOf_[b] = part.bars[b].repeatStart ? b : (b > 0 ? startOf_[b - 1] : 0);
        }
        // From each bar on, the first repeat sign ":|" met before a later "|:" (none: past the end
        // or a "|:" first): the bar lies in a passage when that sign goes back to it or before.
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t next = kNone;  // the answer for the bar after the one at hand
        for (std::size_t b = count; b-- > 0;) {
            const Bar& bar = part.bars[b];
            const std::size_t end = bar.repeatEnd ? b : next;
            repeated_[b] = !bar.ending.empty() || (end != kNone && startOf_[end] <= b);
            next = bar.repeatEnd ? b : (bar.repeatStart ? kNone : end);
        }
    }

    // The bar a repeat sign at `end` goes back to: the nearest "|:" before it, else the start.
    std::size_t repeatStartOf(std::size_t end) const { return startOf_[end]; }
    bool inRepeatedPassage(std::size_t bar) const { return repeated_[bar]; }

private:
    std::vector<std::size_t> startOf_;
    std::vector<bool> repeated_;
};

}  // namespace

std::vector<Segment> unfold(const Part& part) {
    std::vector<Segment> segments;
    const std::size_t count = part.bars.size();
    if (count == 0) return segments;

    const RepeatMap repeats(part);
    std::vector<int> timesPlayed(count, 0);
    std::vector<int> backJumps(count, 0);  // per repeat sign: how often it has sent the playback back
    int pass = 1;                          // the pass through the repeated passage at hand
    bool jumped = false;                   // a D.C. or D.S. has been taken (each plays once)
    Jump takenJump = Jump::None;
    std::size_t bar = 0;
    Fraction sounding;
    // A song whose jumps loop forever is cut after this many bars played.
    const std::size_t limit = count * 64 + 64;
    std::size_t played = 0;

    auto lastEnding = [&](std::size_t b) {
        // After a jump a repeated passage plays once, taking its last ending.
        int most = 0;
        std::size_t first = b;
        while (first > 0 && !part.bars[first - 1].ending.empty()) --first;
        for (std::size_t k = first; k < count && !part.bars[k].ending.empty(); ++k) {
            for (int n : part.bars[k].ending) most = std::max(most, n);
            if (part.bars[k].endingStop && !part.bars[k].repeatEnd) break;
        }
        return most;
    };

    while (bar < count && played++ < limit) {
        const Bar& b = part.bars[bar];
        if (!b.ending.empty()) {
            const int wanted = jumped ? lastEnding(bar) : pass;
            if (std::find(b.ending.begin(), b.ending.end(), wanted) == b.ending.end()) {
                ++bar;
                continue;
            }
        }
        const int timesBefore = timesPlayed[bar]++;
        const int segmentPass = repeats.inRepeatedPassage(bar) && !jumped ? pass : timesBefore + 1;
        if (!segments.empty() && segments.back().firstBar + segments.back().barCount == bar &&
            segments.back().pass == segmentPass) {
            segments.back().barCount += 1;
            segments.back().length += b.length;
        } else {
            segments.push_back(Segment{bar, 1, b.start, b.length, sounding, segmentPass});
        }
        sounding += b.length;

        // What the bar's end does: a repeat first, then Fine, To Coda and the jump.
        if (b.repeatEnd && !jumped) {
            const int times = timesOf(part, bar);
            int& back = backJumps[bar];
            if (back + 1 < times) {
                ++back;
                ++pass;
                bar = repeats.repeatStartOf(bar);
                continue;
            }
            back = 0;
        }
        if (b.fine && jumped && (takenJump == Jump::DaCapoAlFine || takenJump == Jump::DalSegnoAlFine)) break;
        if (b.toCoda && jumped && (takenJump == Jump::DaCapoAlCoda || takenJump == Jump::DalSegnoAlCoda)) {
            std::size_t coda = bar + 1;
            while (coda < count && !part.bars[coda].coda) ++coda;
            if (coda < count) {
                bar = coda;
                continue;
            }
        }
        if (b.jump != Jump::None && !jumped) {
            jumped = true;
            takenJump = b.jump;
            pass = 1;
            if (b.jump == Jump::DaCapo || b.jump == Jump::DaCapoAlFine || b.jump == Jump::DaCapoAlCoda) {
                bar = 0;
            } else {
                std::size_t segno = 0;
                while (segno < count && !part.bars[segno].segno) ++segno;
                bar = segno < count ? segno : 0;
            }
            continue;
        }
        // Leaving a passage (past its repeat sign and its last ending) starts the next one afresh.
        if (b.repeatEnd || b.endingStop) {
            if (bar + 1 < count && part.bars[bar + 1].ending.empty()) pass = 1;
        }
        if (bar + 1 < count && part.bars[bar + 1].repeatStart && !b.repeatEnd) pass = 1;
        ++bar;
    }
    return segments;
}

}  // namespace sonvaro::score
