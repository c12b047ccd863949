/*
 * Draws a typeset score and keeps it in step with a text that changes, a cursor and a sounding
 * note. New text waits on a timer, then relayout() lays a short score out on the spot and hands a
 * long one to the worker; both ways end in show(), which swaps in the new layout. Positions are
 * character offsets in the text, and pieceAt() turns them into drawn items through a list sorted
 * by character. For a long score the layout may cover only a window of lines, so follow() asks for
 * another when a position falls outside it.
 */
#include "engraved/score_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>
#include <exception>

#include "tool/score_cursor.h"
#include "engraved/layout_worker.h"
#include "typeset/song_page.h"
#include "util/app_settings.h"
#include "util/console.h"

namespace {

using sonvaro::typeset::Item;

const QString kTextLinesKey = QStringLiteral("typeset/textLinesStartSystems");

// Long enough to merge the keys of a fast typist, short enough to feel immediate.
constexpr int kDebounceMs = 25;
constexpr qint64 kQuickLayoutMicros = 3000;
// A long score waits for a pause in the typing before its layout starts.
constexpr int kBackgroundDebounceMs = 100;

bool isPiece(const Item& item) { return item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest; }

}  // namespace

ScoreView::ScoreView(QWidget* parent)
    : QWidget(parent), layout_(std::make_shared<sonvaro::typeset::ScoreLayout>()),
      worker_(new LayoutWorker([this](LayoutWorker::Result result) { show(std::move(result)); }, this)) {
    setObjectName(QStringLiteral("scoreView"));
    // Qt does not clear the background for such a widget, so paintEvent() has to fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, &ScoreView::relayout);
    // Read before the first relayout(), because options() passes it on.
    textLinesStartSystems_ = AppSettings().value(kTextLinesKey, false).toBool();
    relayout();
}

ScoreView::~ScoreView() = default;

void ScoreView::setTextLinesStartSystems(bool on) {
    if (on == textLinesStartSystems_) return;
    textLinesStartSystems_ = on;
    AppSettings().setValue(kTextLinesKey, on);
    relayout();
}

void ScoreView::setSongFields(const sonvaro::song::SongFields& fields) {
    if (fields == songFields_) return;
    songFields_ = fields;
    relayout();
}

void ScoreView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* lines = menu.addAction(QStringLiteral("按文字的行另起一行"));
    lines->setCheckable(true);
    lines->setChecked(textLinesStartSystems_);
    // exec() gives null when the menu is dismissed. When the entry is chosen it has already been
    // toggled, so isChecked() is the new state.
    if (menu.exec(event->globalPos()) == lines) setTextLinesStartSystems(lines->isChecked());
}

// The width comes from laidOutWidth_, not from the widget, so relayout() sets that first.
sonvaro::typeset::Options ScoreView::options() const {
    sonvaro::typeset::Options options;
    options.maxWidth = laidOutWidth_;
    options.textLineStartsSystem = textLinesStartSystems_;
    sonvaro::typeset::applySong(songFields_, options);
    return options;
}

void ScoreView::setScore(const QString& score) {
    score_ = score;
    pending_ = true;
    // A score that lays out in a few milliseconds is redrawn as soon as the pending input has
    // been handled; a longer one waits for a pause in the typing.
    debounce_.setInterval(score.size() >= kBackgroundChars         ? kBackgroundDebounceMs
                          : lastLayoutMicros_ < kQuickLayoutMicros ? 0
                                                                   : kDebounceMs);
    debounce_.start();
}

void ScoreView::setScoreNow(const QString& score) {
    score_ = score;
    pending_ = true;
    // Otherwise a timer still running from setScore() would lay the same text out again.
    debounce_.stop();
    relayout();
}

void ScoreView::relayout() {
    // resizeEvent() compares against the same lower limit of 200; the two must stay alike.
    laidOutWidth_ = qMax(200, this->width());
    if (score_.size() >= kBackgroundChars) {
        worker_->request(score_, options(), focus_);
        return;
    }
    show(LayoutWorker::layOut(0, score_, options()));
}

void ScoreView::show(LayoutWorker::Result result) {
    if (!result.failure.isEmpty() || !result.layout) {
        // Never into the event loop: keep the last layout and say why on the console.
        Console::line(QStringLiteral("乐谱排版失败 ") + result.failure);
        return;
    }
    // pieces_ holds indices into layout_->items, so the two are always replaced together.
    layout_.swap(result.layout);
    pieces_.swap(result.pieces);
    windowBegin_ = result.windowBegin;
    windowEnd_ = result.windowEnd;
    whole_ = result.whole;
    laidOutScore_ = result.score;
    // A result from the worker may arrive after the text or the width has moved on; the view then
    // still counts as pending. The sizes are compared first because that is cheap.
    pending_ =
        laidOutScore_.size() != score_.size() || laidOutScore_ != score_ || result.width != laidOutWidth_;
    const qint64 elapsed = result.microseconds;
    lastLayoutMicros_ = elapsed;
    setToolTip(layout_->error ? TypesetPainter::errorText(*layout_->error) : QString());
    // Needs the new layout, pieces and text in place, since it looks the cursor up in all three.
    markCursor();
    // Rounded up so that a fraction of a pixel is not cut off the bottom. An unchanged height
    // skips the parent's layout pass.
    const int height = qCeil(layout_->height);
    if (minimumHeight() != height) {
        setFixedHeight(height);
        updateGeometry();
    }
    update();
    emit laidOut(elapsed);
}

QSize ScoreView::sizeHint() const { return {480, qCeil(layout_->height)}; }
QSize ScoreView::minimumSizeHint() const { return {200, qCeil(layout_->height)}; }

void ScoreView::follow(int position) {
    if (position < 0) return;
    focus_ = position;
    // The window is half open: with [500, 900), position 899 is covered and 900 asks for a new
    // layout.
    if (whole_ || (position >= windowBegin_ && position < windowEnd_)) return;
    // While the timer runs nothing is asked for here: the relayout() it leads to uses the new
    // focus_ anyway.
    if (score_.size() >= kBackgroundChars && !debounce_.isActive())
        worker_->request(score_, options(), focus_);
}

void ScoreView::setCursorPosition(int position) {
    cursorPosition_ = position;
    follow(position);
    markCursor();
    update();
}

void ScoreView::markCursor() {
    // Cleared first, so that each early return below leaves no note marked.
    highlight_.cursorBegin = highlight_.cursorEnd = -1;
    if (cursorPosition_ < 0) return;
    // The note that playing from the cursor starts with: one definition for both.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(laidOutScore_.utf16()),
                                   static_cast<std::size_t>(laidOutScore_.size()));
    // Looked up in the text that was laid out, not in score_, which may be newer: the items'
    // offsets belong to the former.
    const auto character = sonvaro::cursorCharacter(text, static_cast<std::uint32_t>(cursorPosition_));
    if (!character) return;
    const int c = static_cast<int>(*character);
    // pieceAt() may return an earlier piece. With one covering [10, 12), character 11 marks it,
    // but 12, if it made no piece, marks nothing.
    if (const Item* item = pieceAt(c); item != nullptr && c < item->charEnd) {
        highlight_.cursorBegin = item->charIndex;
        highlight_.cursorEnd = item->charEnd;
    }
    showHighlight(highlight_.cursorBegin);
}

// Null when no piece starts at or before `c`. The pointer is into layout_, so it must not be kept
// across a show(). With pieces at characters 0, 4, 4 and 7 and `c` at 5, the first search stops at
// the 7, the one before it gives 4, and the second search goes back to the first of the two 4s.
const Item* ScoreView::pieceAt(int c) const {
    // The last character at or before `c` that made a piece, then the first piece it made.
    auto after = std::upper_bound(pieces_.begin(), pieces_.end(), c, [this](int at, std::uint32_t index) {
        return at < layout_->items[index].charIndex;
    });
    if (after == pieces_.begin()) return nullptr;
    const int start = layout_->items[*std::prev(after)].charIndex;
    auto first = std::lower_bound(pieces_.begin(), after, start, [this](std::uint32_t index, int at) {
        return layout_->items[index].charIndex < at;
    });
    return &layout_->items[*first];
}

void ScoreView::setSounding(int charIndex, int charEnd) {
    // Repeated reports of the same note neither scroll nor repaint.
    if (highlight_.soundingBegin == charIndex && highlight_.soundingEnd == charEnd) return;
    highlight_.soundingBegin = charIndex;
    highlight_.soundingEnd = charEnd;
    follow(charIndex);
    showHighlight(charIndex);
    update();
}

// Scrolls the surrounding scroll area, if any, so that the marked note is in sight.
void ScoreView::showHighlight(int charIndex) {
    if (charIndex < 0) return;
    const QRectF rect = noteRect(charIndex);
    if (rect.isEmpty()) return;
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            const QPoint centre = mapTo(area->widget(), rect.center().toPoint());
            // The margin of a full note height around the centre keeps the whole note in sight,
            // with half its height to spare on each side.
            area->ensureVisible(centre.x(), centre.y(), 20, qCeil(rect.height()));
            return;
        }
    }
}

QRectF ScoreView::noteRect(int charIndex) const {
    const Item* item = pieceAt(charIndex);
    // Only an exact match counts; the earlier piece pieceAt() may fall back to would scroll to the
    // wrong note.
    if (item == nullptr || item->charIndex != charIndex) return {};
    return {item->x, item->top, item->width, item->bottom - item->top};
}

void ScoreView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    // Only the rows in the exposed area (rows are in order, top to bottom).
    const qreal top = event->rect().top(), bottom = event->rect().bottom() + 1;
    const auto& rows = layout_->rows;
    // For an exposed area from 100 to 300 and rows 80 high starting at 0, 80, 160, 240 and 320,
    // this skips the first row and the next search stops at the last, leaving three to paint.
    const auto firstRow = std::partition_point(rows.begin(), rows.end(),
                                               [top](const auto& row) { return row.top + row.height < top; });
    const auto endRow =
        std::partition_point(firstRow, rows.end(), [bottom](const auto& row) { return row.top <= bottom; });
    const auto first = static_cast<std::size_t>(firstRow - rows.begin());
    const auto end = static_cast<std::size_t>(endRow - rows.begin());
    // The passage played, under the notes: a band across each of its pieces.
    if (passageBegin_ >= 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFF, 0xF3, 0xC4));
        for (std::size_t r = first; r < std::max(first, end); ++r) {
            const auto& row = rows[r];
            for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
                const Item& item = layout_->items[i];
                if (isPiece(item) && item.charIndex >= passageBegin_ && item.charIndex < passageEnd_) {
                    painter.drawRect(QRectF(item.x - 4, row.top + 2, item.width, row.height - 4));
                }
            }
        }
    }
    TypesetPainter::paint(painter, *layout_, highlight_, top < layout_->headerHeight, first,
                          std::max(first, end));
    if (playingStale_) {
        // Over the score's top right corner, where the view starts.
        const QString hint = staleHint();
        // Set before measuring, since boundingRect() uses the painter's font. The text's box ends
        // 8 from the right edge; grown by 6 and moved by 4, it ends 6 from it and starts 2 below
        // the top.
        QFont font = painter.font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        painter.setFont(font);
        const QRectF box =
            painter.boundingRect(QRectF(0, 0, width() - 8, 24), Qt::AlignRight | Qt::AlignTop, hint)
                .adjusted(-6, -2, 6, 2)
                .translated(-4, 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFF, 0xF8, 0xE1, 0xF0));
        painter.drawRoundedRect(box, 3, 3);
        painter.setPen(QColor(0x6D, 0x4C, 0x41));
        painter.drawText(box, Qt::AlignCenter, hint);
    }
    emit painted();
}

void ScoreView::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    const Item* item = layout_->itemAt(at.x(), at.y());
    pressedBegin_ = pressedEnd_ = -1;
    if (item != nullptr && item->charIndex >= 0) {
        // Only the left button starts a drag, but a press with any button reports the note.
        if (event->button() == Qt::LeftButton) {
            pressedBegin_ = item->charIndex;
            pressedEnd_ = item->charEnd;
        }
        emit noteClicked(item->charIndex, item->charEnd);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ScoreView::mouseMoveEvent(QMouseEvent* event) {
    if (pressedBegin_ < 0 || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    const QPointF at = event->position();
    const Item* item = layout_->itemAt(at.x(), at.y());
    if (item == nullptr || item->charIndex < 0 || item->charIndex == pressedBegin_) return;
    // The range runs outward from the pressed note in either direction. With [10, 12) pressed,
    // dragging to [20, 21) gives 10 to 21, and back to [4, 5) gives 4 to 12, so the pressed note
    // stays included.
    emit notesSelected(std::min(pressedBegin_, item->charIndex), std::max(pressedEnd_, item->charEnd));
    event->accept();
}

void ScoreView::mouseReleaseEvent(QMouseEvent* event) {
    pressedBegin_ = pressedEnd_ = -1;
    QWidget::mouseReleaseEvent(event);
}

// The range is half open, and a negative begin takes the band away in paintEvent().
void ScoreView::setPassage(int charBegin, int charEnd) {
    if (passageBegin_ == charBegin && passageEnd_ == charEnd) return;
    passageBegin_ = charBegin;
    passageEnd_ = charEnd;
    update();
}

void ScoreView::setPlayingStale(bool stale) {
    if (playingStale_ == stale) return;
    playingStale_ = stale;
    update();
}

QString ScoreView::staleHint() { return QStringLiteral("正在播放上次转换的结果"); }

void ScoreView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the width matters: show() sets the height itself, and answering that with a layout
    // would repeat the work. Going from 150 to 180 wide changes nothing, as both count as 200.
    if (qMax(200, width()) != laidOutWidth_) relayout();
}
