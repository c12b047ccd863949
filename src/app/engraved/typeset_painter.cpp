#include "engraved/typeset_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <map>

#include "messages/user_messages.h"

namespace {

using sonvaro::typeset::Item;
using sonvaro::typeset::Mark;
using sonvaro::typeset::ScoreLayout;

const QColor kInk(0x21, 0x21, 0x21);
const QColor kError(0xd3, 0x2f, 0x2f);
const QColor kCursor(0xBB, 0xDE, 0xFB);  // the theme's primary, lightened
const QColor kSounding(0xFF, 0xE0, 0x82);

// Rests, notes and every sign in the same ink: only the error and lyrics that do not fit the
// notes stand out.
QColor colourOf(const Mark& mark) {
    return mark.role == Mark::Role::Error || mark.role == Mark::Role::ErrorText ||
                   mark.role == Mark::Role::LyricWarning
               ? kError
               : kInk;
}

bool inRange(const Item& item, int begin, int end) {
    return begin >= 0 && item.charIndex >= 0 && item.charIndex < end && item.charEnd > begin;
}

// The fonts of one paint, by size and weight, with the advances of the one-character texts
// (digits, signs) measured once: a row of digits costs a lookup each, not a font and its metrics.
class Fonts {
public:
    struct Face {
        QFont font;
        QFontMetricsF metrics;
        QHash<QString, qreal> advances;
    };

    Face& face(qreal size, bool bold) {
        const int key = qMax(1, qRound(size)) * 2 + (bold ? 1 : 0);
        auto it = faces_.find(key);
        if (it == faces_.end()) {
            QFont font;  // the default face: its digits are what the user reads everywhere else
            font.setPixelSize(qMax(1, qRound(size)));
            font.setBold(bold);
            it = faces_.emplace(key, Face{font, QFontMetricsF(font), {}}).first;
        }
        return it->second;
    }

    static qreal advance(Face& face, const QString& text) {
        if (text.size() > 1) return face.metrics.horizontalAdvance(text);
        auto it = face.advances.find(text);
        if (it == face.advances.end()) it = face.advances.insert(text, face.metrics.horizontalAdvance(text));
        return *it;
    }

private:
    std::map<int, Face> faces_;
};

}  // namespace

namespace TypesetPainter {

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
            const QRectF box(item.x - 2, item.top - 1, item.width + 4, item.bottom - item.top + 2);
            painter.setPen(cursor && sounding ? QPen(QColor(0x21, 0x96, 0xF3), 1.5) : Qt::NoPen);
            painter.setBrush(sounding ? kSounding : kCursor);
            painter.drawRoundedRect(box, 3, 3);
        }
    }

    Fonts fonts;
    const QFont* current = nullptr;
    const auto drawMark = [&](const Mark& mark) {
        const QColor ink = colourOf(mark);
        switch (mark.kind) {
        case Mark::Kind::Text: {
            QString text = QString::fromUtf8(layout.textOf(mark));
            if (mark.role == Mark::Role::ErrorText && layout.error) text = errorText(*layout.error);
            Fonts::Face& face = fonts.face(mark.size, mark.bold);
            if (current != &face.font) {
                painter.setFont(face.font);
                current = &face.font;
            }
            painter.setPen(ink);
            qreal x = mark.x;
            if (mark.x2 > mark.x) x = (mark.x + mark.x2 - Fonts::advance(face, text)) / 2;
            if (mark.alignEnd) x = mark.x - Fonts::advance(face, text);
            if (mark.role == Mark::Role::ErrorText) {
                // The Chinese message is wider than the layout reckoned: move it left to stay in
                // the view, and shorten it only if the whole width is not enough.
                const qreal advance = Fonts::advance(face, text);
                x = qMax<qreal>(8, qMin(x, layout.width - 8 - advance));
                text = face.metrics.elidedText(text, Qt::ElideRight, qMax<qreal>(40, layout.width - x - 8));
            }
            painter.drawText(QPointF(x, mark.y), text);
            break;
        }
        case Mark::Kind::Dot:
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(QPointF(mark.x, mark.y), mark.size, mark.size);
            break;
        case Mark::Kind::Line:
            painter.setPen(QPen(ink, mark.size, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(mark.x, mark.y), QPointF(mark.x2, mark.y2));
            break;
        case Mark::Kind::Arc: {
            QPainterPath path(QPointF(mark.x, mark.y));
            path.quadTo(QPointF((mark.x + mark.x2) / 2, mark.y - 2 * mark.size), QPointF(mark.x2, mark.y));
            painter.setPen(QPen(ink, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            break;
        }
        case Mark::Kind::Box:
            painter.setPen(QPen(ink, mark.size));
            painter.setBrush(QColor(kError.red(), kError.green(), kError.blue(), 40));
            painter.drawRect(QRectF(QPointF(mark.x, mark.y), QPointF(mark.x2, mark.y2)));
            break;
        }
    };

    if (header) {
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

QString errorText(const sonvaro::ScoreError& error) {
    // The same words as the editor's toast for the same fault.
    return UserMessages::scoreError(error);
}

}  // namespace TypesetPainter
