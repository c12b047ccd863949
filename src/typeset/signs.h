#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "typeset/layout.h"
#include "typeset/layout_context.h"

namespace sonvaro::typeset {

// The signs of a written song in a placed row, beside what RowPainter draws of its pieces: bar
// lines as written (double, final, repeat signs with their dots), ending brackets with their
// numbers, the texts over a bar (segno, coda, D.C., Fine, changes of key, metre and tempo),
// chord names, slurs, tuplet brackets with their number, fermatas, breath marks, dynamics, and
// the words of each pass under the notes. A slur or an ending that goes on past the row's end
// is drawn to its edge and taken up again at the next row's start.
class SignPainter {
public:
    SignPainter(const LayoutContext& context, std::vector<Mark>& marks, TextTable& texts);

    void begin(const Row& row);
    // Every item of the row, in reading order; a bar line is drawn here, not by RowPainter.
    void item(const Item& item);
    void end();
    // The words sung on `item` (a note's first piece), centred on `centre`.
    void lyrics(const Item& item, double centre);

private:
    Mark& add(Mark::Kind kind, Mark::Role role, const Item* item, double x, double y, double x2, double y2,
              double size);
    void text(Mark::Role role, const Item* item, double x, double y, double size, std::string text,
              double x2 = 0, bool alignEnd = false);
    void barLine(const Item& item, double x);
    void flushBarLine();
    void barStarts(std::size_t bar, const Item& item);
    void barEnds(std::size_t bar, const Item& line);
    void piece(const Item& item);
    void closeEnding(double x, bool hook);

    const LayoutContext& context_;
    const WrittenSong& song_;
    std::vector<Mark>& marks_;
    TextTable& texts_;
    Row row_;
    std::size_t bar_ = static_cast<std::size_t>(-1);  // the written bar being drawn
    std::uint32_t lastNote_ = Item::kNoNote;
    double lineEnd_ = 0;  // right of the last bar line in the row (its left margin at the start)
    bool pending_ = false;
    Item pendingLine_;  // a single line, held back in case a repeat sign opens the next bar there
    bool endingOpen_ = false;
    double endingX_ = 0;
    std::vector<double> slurs_;  // where each open slur starts
    double graceSlurX_ = -1;     // the first grace note before the note to come (-1: none)
    bool tupletOpen_ = false;
    double tupletX_ = 0;
    int tupletCount_ = 0;
};

}  // namespace sonvaro::typeset
