#pragma once

#include <cstddef>
#include <cstdint>

#include "typeset/layout.h"
#include "typeset/layout_context.h"

namespace sonvaro::typeset {

// Rests as a reader takes them: consecutive rests of the file, whatever made them (a "0", a
// space, a letter, a line feed), are one silence, split again on the beat when drawn. A run is
// broken only where something new starts on a rest: an instrument label, or the first note of a
// text line when each line starts a system.
class RestRuns {
public:
    explicit RestRuns(const LayoutContext& context) : context_(context) {}

    bool isRest(std::size_t n) const;
    // A program change takes effect on note `n` (it is labelled there).
    bool labelled(std::size_t n) const;
    // Note `n` starts what a run must not cross.
    bool startsAnew(std::size_t n) const;
    // The last rest of the run that starts at the rest `first`, among the notes whose drawn start
    // is before `before`.
    std::size_t lastOfRun(std::size_t first, std::int64_t before) const;
    // Of the rests [first, last], those sounding in [from, to): the first one, and the characters
    // that made them all (the first's start to the last's end), into `item`.
    void characters(std::size_t first, std::size_t last, std::int64_t from, std::int64_t to,
                    Item& item) const;

private:
    const LayoutContext& context_;
};

}  // namespace sonvaro::typeset
