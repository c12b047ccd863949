/*
 * Draws a laid-out score with a QPainter. Rows, items and marks sit in flat arrays of the layout,
 * and a row names its share of the other two by half-open index ranges, so a caller can draw just
 * the rows it needs. paint() first puts highlight boxes behind notes and rests, then draws the
 * marks over them: the header's, if asked for, then those of the chosen rows. Nothing is kept
 * between calls; the layout and the highlight carry all the state.
 */
#include "typeset/typeset_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "util/user_messages.h"

namespace {

using sonvaro::typeset::Item;
using sonvaro::typeset::Mark;
using sonvaro::typeset::ScoreLayout;

const QColor kInk(0x21, 0x21, 0x21);
const QColor kLight(0x9e, 0x9e, 0x9e);
const QColor kError(0xd3, 0x2f, 0x2f);
const QColor kCursor(0xBB, 0xDE, 0xFB);  // the theme's primary, lightened
const QColor kSounding(0xFF, 0xE0, 0x82);

// An error role wins over the light flag, so a light error mark is still red.
QColor colourOf(const Mark& mark) {
    if (mark.role == Mark::Role::Error || mark.role == Mark::Role::ErrorText) return kError;
    return mark.light ? kLight : kInk;
}

// Overlap of two half-open character ranges; a negative begin means there is no highlight. An item
// at 4..6 meets the highlight 5..8 (4 < 8 and 6 > 5) but not 6..8, which starts where the item
// ends.
bool inRange(const Item& item, int begin, int end) {
    return begin >= 0 && item.charIndex >= 0 && item.charIndex < end && item.charEnd > begin;
}

QFont fontOf(qreal size) {
    QFont font;  // the default face: its digits are what the user reads everywhere else
    // Qt refuses pixel sizes of zero or less, so a size that rounds to 0, such as 0.4, becomes 1.
    font.setPixelSize(qMax(1, qRound(size)));
    return font;
}

}  // namespace

namespace TypesetPainter {

// `top` is the layout height that lands on the painter's origin. Rows run from firstRow up to but
// not including endRow; when firstRow is not below endRow, no row is drawn, though the header
// still can be.
void paint(QPainter& painter, const ScoreLayout& layout, const Highlight& highlight, bool header,
           std::size_t firstRow, std::size_t endRow, qreal top) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(0, -top);
    endRow = std::min(endRow, layout.rows.size());

    // Highlights under the glyphs.
    for (std::size_t r = firstRow; r < endRow; ++r) {
        const auto& row = layout.rows[r];
        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            const Item& item = layout.items[i];
            if (item.kind != Item::Kind::Note && item.kind != Item::Kind::Rest) continue;
            const bool sounding = inRange(item, highlight.soundingBegin, highlight.soundingEnd);
            const bool cursor = inRange(item, highlight.cursorBegin, highlight.cursorEnd);
            if (!sounding && !cursor) continue;
            // The box is shifted left rather than centred: an item at x 100 with width 30 gets a
            // box from 97 to 125. It reaches 1 above and 1 below the item.
            const QRectF box(item.x - 3, item.top - 1, item.width - 2, item.bottom - item.top + 2);
            // One fill can show only one state, so a note that is both sounding and under the
            // cursor keeps the sounding fill and gets a blue outline.
            painter.setPen(cursor && sounding ? QPen(QColor(0x21, 0x96, 0xF3), 1.5) : Qt::NoPen);
            painter.setBrush(sounding ? kSounding : kCursor);
            painter.drawRoundedRect(box, 3, 3);
        }
    }

    const auto drawMark = [&](const Mark& mark) {
        const QColor ink = colourOf(mark);
        switch (mark.kind) {
        case Mark::Kind::Text: {
            QString text = QString::fromUtf8(layout.textOf(mark));
            if (mark.role == Mark::Role::ErrorText && layout.error) text = errorText(*layout.error);
            const QFont font = fontOf(mark.size);
            painter.setFont(font);
            painter.setPen(ink);
            qreal x = mark.x;
            // An x2 beyond x asks for text centred in that span: x 100, x2 140 and an advance of
            // 20 start the text at 110. Otherwise x is the left edge.
            if (mark.x2 > mark.x) x = (mark.x + mark.x2 - QFontMetricsF(font).horizontalAdvance(text)) / 2;
            if (mark.role == Mark::Role::ErrorText) {
                // The Chinese message is wider than the layout reckoned: move it left to stay in
                // the view, and shorten it only if the whole width is not enough.
                const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
                // With a layout width of 400, a message 300 wide wanted at 200 moves to 92. One
                // 500 wide stops at the left margin of 8 and is then elided to 384.
                x = qMax<qreal>(8, qMin(x, layout.width - 8 - advance));
                text = QFontMetricsF(font).elidedText(text, Qt::ElideRight,
                                                      qMax<qreal>(40, layout.width - x - 8));
            }
            // The point is the left end of the baseline, not the top of the text.
            painter.drawText(QPointF(x, mark.y), text);
            break;
        }
        case Mark::Kind::Dot:
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(QPointF(mark.x, mark.y), mark.size, mark.size);
            break;
        case Mark::Kind::Line:
            // Flat caps end the line exactly at its two points; a square cap would lengthen it by
            // its thickness.
            painter.setPen(QPen(ink, mark.size, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(mark.x, mark.y), QPointF(mark.x2, mark.y2));
            break;
        case Mark::Kind::Arc: {
            QPainterPath path(QPointF(mark.x, mark.y));
            // A quadratic curve rises half as high as its control point, so the factor 2 makes
            // mark.size the arc's real height: size 6 puts the control point 12 up and the peak 6
            // up. Both ends lie at mark.y.
            path.quadTo(QPointF((mark.x + mark.x2) / 2, mark.y - 2 * mark.size), QPointF(mark.x2, mark.y));
            painter.setPen(QPen(ink, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            break;
        }
        case Mark::Kind::Box:
            painter.setPen(QPen(ink, mark.size));
            // The fill is mostly transparent, so marks drawn before the box stay readable through
            // it.
            painter.setBrush(QColor(kError.red(), kError.green(), kError.blue(), 40));
            painter.drawRect(QRectF(QPointF(mark.x, mark.y), QPointF(mark.x2, mark.y2)));
            break;
        }
    };

    if (header) {
        // Header marks are those stored before the first row's. Without rows, every mark counts as
        // header, or none of them would be drawn.
        const std::size_t end = layout.rows.empty() ? layout.marks.size() : layout.rows.front().firstMark;
        for (std::size_t m = 0; m < end; ++m) drawMark(layout.marks[m]);
    }
    for (std::size_t r = firstRow; r < endRow; ++r) {
        const auto& row = layout.rows[r];
        for (std::size_t m = row.firstMark; m < row.endMark; ++m) drawMark(layout.marks[m]);
    }
    painter.restore();
}

void paintAll(QPainter& painter, const ScoreLayout& layout, const Highlight& highlight) {
    paint(painter, layout, highlight, true, 0, layout.rows.size());
}

// ScoreView takes its tooltip from here too, so the tooltip and the painted message agree.
QString errorText(const sonvaro::ScoreError& error) {
    // The same words as the editor's toast for the same fault.
    return UserMessages::scoreError(error);
}

}  // namespace TypesetPainter
