#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tool/score_error.h"
#include "typeset/beams.h"
#include "typeset/layout.h"
#include "typeset/layout_context.h"
#include "typeset/signs.h"

namespace sonvaro::typeset {

// The marks of one placed row: glyphs, dots, lines and ties of its items, its bar number, the
// labels on their levels and the error with its message. Texts made for them go to `texts`.
// A row may come in parts (whole bars each): a tie is drawn when the piece it goes to comes.
class RowPainter {
public:
    RowPainter(const LayoutContext& context, std::vector<Mark>& marks, TextTable& texts);
    void begin(const Row& row);
    void add(const Item* items, std::size_t count);
    // A tie still open leaves the row at its end.
    void end();

private:
    Mark& add(Mark::Kind kind, Mark::Role role, const Item* item, double x, double y, double x2, double y2,
              double size);
    void text(Mark::Role role, const Item* item, double x, double y, double size, std::uint32_t index,
              double x2 = 0);
    void bar(const Item& item);
    void multiRest(const Item& item);
    void error(const Item& item);
    void piece(const Item& item);
    void underlines(const Item* items, std::size_t count);
    void lyrics(const Item& item, double centre);
    // A syllable of the template notation's verse `v` on the note `item` begins.
    void syllable(std::size_t v, const Item& item, double centre, double y);
    void hyphens(double from, double to, double y);
    void closeExtender(std::size_t v);

    const LayoutContext& context_;
    std::vector<Mark>& marks_;
    TextTable& texts_;
    Row row_;
    bool seenPiece_ = false;
    bool tieOpen_ = false;
    Item tieFrom_;
    std::vector<Underline> lines_;
    // Per verse: what the words before leave open in the row.
    struct Open {
        double hyphenFrom = -1;  // the right end of a syllable whose word goes on
        double extendFrom = -1, extendTo = -1, y = 0;
        std::uint32_t singer = Item::kNoNote;  // the note whose syllable is held on
    };
    std::vector<Open> open_;
    std::unique_ptr<SignPainter> signs_;  // a written song's bar lines, signs and words
};

void drawRow(const LayoutContext& context, const Row& row, const Item* items, std::size_t count,
             std::vector<Mark>& marks, TextTable& texts);

// The header above the first row: the song's head (title and subtitle centred, 词 and 曲
// right-aligned) when it has one, and the line of key, metre and tempo at the left. Returns its
// height. The centred and right-aligned marks are placed for `width`; alignHeader() moves them
// once the page's width is known.
double drawHeader(const LayoutContext& context, std::string_view header, double width,
                  std::vector<Mark>& marks, TextTable& texts);
void alignHeader(Mark* marks, std::size_t count, double width, double margin);
// The narrowest page the header fits on.
double headerWidth(const LayoutContext& context, std::string_view header);

// The error as the page states it: "line L, column C: MESSAGE".
std::string errorMessage(const ScoreError& error);

}  // namespace sonvaro::typeset
