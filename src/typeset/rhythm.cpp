#include "typeset/rhythm.h"

namespace sonvaro::typeset::rhythm {

namespace {

// Splits [from, to), inside the node [nodeStart, nodeEnd) of a beat's tree of halves (or thirds
// for a compound beat), so that every piece reads whole within its part of the beat.
class BeatSplitter {
public:
    BeatSplitter(bool rest, std::vector<Piece>& out) : rest_(rest), out_(out) {}

    void split(std::int64_t nodeStart, std::int64_t nodeEnd, std::int64_t from, std::int64_t to) {
        const std::int64_t d = nodeEnd - nodeStart;
        if (from == nodeStart && to == nodeEnd) {
            const std::optional<Value> v = valueOf(d);
            if (v && !(rest_ && (v->dot || v->dashes > 0))) {
                out_.push_back({from, *v});
                return;
            }
        }
        const bool thirds = d % 3 == 0 && d / 3 >= kGrid && valueOf(d / 3).has_value();
        if (thirds) {
            const std::int64_t c = d / 3;
            // Two thirds of a compound beat are one quarter note ("1 1_" in 6/8), a rest too.
            if (to - from == 2 * c && (from == nodeStart || from == nodeStart + c)) {
                if (const std::optional<Value> v = valueOf(2 * c); v && !v->dot) {
                    out_.push_back({from, *v});
                    return;
                }
            }
            for (int k = 0; k < 3; ++k) {
                const std::int64_t cs = nodeStart + k * c, ce = cs + c;
                if (from < ce && to > cs) split(cs, ce, std::max(from, cs), std::min(to, ce));
            }
            return;
        }
        if (!rest_ && d % 4 == 0) {
            // A dotted value fills three quarters of the node, from its start or up to its end
            // ("1_." and "1__ 1_." within a beat).
            const std::int64_t q = d / 4;
            if ((from == nodeStart && to == nodeEnd - q) || (from == nodeStart + q && to == nodeEnd)) {
                if (const std::optional<Value> v = valueOf(3 * q); v && v->dot) {
                    out_.push_back({from, *v});
                    return;
                }
            }
        }
        const std::int64_t middle = nodeStart + d / 2;
        if (d / 2 < kGrid || d % 2 != 0) {
            // Finer than the grid: cannot happen for spans on it; keep the time anyway.
            out_.push_back({from, Value{to - from, 4, 0, false}});
            return;
        }
        if (from < middle) split(nodeStart, middle, from, std::min(to, middle));
        if (to > middle) split(middle, nodeEnd, std::max(from, middle), to);
    }

private:
    bool rest_;
    std::vector<Piece>& out_;
};

// Whole beats [from, from + length) of a note from a beat start: one digit with dashes, or as
// few digits as the quarter-note grid allows.
void wholeBeats(std::int64_t from, std::int64_t length, std::vector<Piece>& out) {
    if (const std::optional<Value> v = valueOf(length)) {
        out.push_back({from, *v});
        return;
    }
    const std::int64_t quarters = length / kQuarter * kQuarter;
    const std::int64_t remainder = length - quarters;
    if (remainder == kQuarter / 2 && quarters >= kQuarter) {
        // A dotted quarter closes it: "1 - 1." for five eighths in 6/8.
        if (quarters > kQuarter) out.push_back({from, *valueOf(quarters - kQuarter)});
        out.push_back({from + quarters - kQuarter, *valueOf(kQuarter + remainder)});
        return;
    }
    if (quarters > 0) out.push_back({from, *valueOf(quarters)});
    BeatSplitter(false, out).split(from + quarters, from + length, from + quarters, from + length);
}

}  // namespace

std::optional<Value> valueOf(std::int64_t ticks) {
    if (ticks >= kQuarter && ticks % kQuarter == 0 && ticks / kQuarter <= 256) {
        return Value{ticks, 0, static_cast<std::uint8_t>(ticks / kQuarter - 1), false};
    }
    if (ticks == kQuarter * 3 / 2) return Value{ticks, 0, 0, true};
    std::int64_t base = kQuarter;
    for (std::uint8_t underlines = 1; underlines <= 4; ++underlines) {
        base /= 2;
        if (ticks == base) return Value{ticks, underlines, 0, false};
        if (base % 2 == 0 && ticks == base * 3 / 2) return Value{ticks, underlines, 0, true};
    }
    return std::nullopt;
}

void splitOnBeats(const Metre& metre, std::int64_t barStart, std::int64_t from, std::int64_t to, bool rest,
                  std::vector<Piece>& out) {
    const std::int64_t beat = metre.beatTicks();
    BeatSplitter within(rest, out);
    std::int64_t t = from;
    while (t < to) {
        const std::int64_t beatStart = barStart + (t - barStart) / beat * beat;
        const std::int64_t beatEnd = beatStart + beat;
        if (t == beatStart && to >= beatEnd) {
            const std::int64_t whole = (to - t) / beat * beat;
            if (rest) {
                // One "0" per quarter note (or per beat, when beats are shorter).
                const std::int64_t step = beat % kQuarter == 0 ? kQuarter : beat;
                for (std::int64_t r = t; r < t + whole; r += step) within.split(r, r + step, r, r + step);
            } else if (beat == kQuarter && whole == kQuarter && to - beatEnd == kQuarter / 2) {
                // The dotted quarter from a beat start: "1. 2_".
                out.push_back({t, *valueOf(kQuarter * 3 / 2)});
                t += kQuarter * 3 / 2;
                continue;
            } else {
                wholeBeats(t, whole, out);
            }
            t += whole;
            continue;
        }
        const std::int64_t end = std::min(to, beatEnd);
        within.split(beatStart, beatEnd, t, end);
        t = end;
    }
}

}  // namespace sonvaro::typeset::rhythm
