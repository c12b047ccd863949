#pragma once

#include <QString>

#include <cstddef>

#include "typeset/layout.h"

class QPainter;

// Draws a numbered-notation layout with QPainter: on the screen, into a PDF page or an image.
// One layout unit is one unit of the painter (a pixel on screen, a point in the PDF).
namespace TypesetPainter {

// Characters whose notes are shown marked: [begin, end) each, -1 for none.
struct Highlight {
    int cursorBegin = -1, cursorEnd = -1;      // the note at the cursor
    int soundingBegin = -1, soundingEnd = -1;  // the note being played
};

// Paints the header (when `header`) and the rows [firstRow, endRow), shifted up by `top`.
void paint(QPainter& painter, const sonvaro::typeset::ScoreLayout& layout, const Highlight& highlight,
           bool header, std::size_t firstRow, std::size_t endRow, qreal top = 0);

// The whole layout.
void paintAll(QPainter& painter, const sonvaro::typeset::ScoreLayout& layout,
              const Highlight& highlight = {});

// The score error as the user reads it: "第 L 行第 C 列：…" in Chinese.
QString errorText(const sonvaro::ScoreError& error);

}  // namespace TypesetPainter
