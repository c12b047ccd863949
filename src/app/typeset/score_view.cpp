#include "typeset/score_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <exception>

#include "util/console.h"

namespace {

using sonvaro::typeset::Item;

// Long enough to merge the keys of a fast typist, short enough to feel immediate.
constexpr int kDebounceMs = 25;
constexpr qint64 kQuickLayoutMicros = 3000;

bool isPiece(const Item& item) { return item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest; }

}  // namespace

ScoreView::ScoreView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scoreView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, &ScoreView::relayout);
    relayout();
}

void ScoreView::setScore(const QString& score) {
    score_ = score;
    // A score that lays out in a few milliseconds is redrawn as soon as the pending input has
    // been handled; a longer one waits for a pause in the typing.
    debounce_.setInterval(lastLayoutMicros_ < kQuickLayoutMicros ? 0 : kDebounceMs);
    debounce_.start();
}

void ScoreView::setScoreNow(const QString& score) {
    score_ = score;
    debounce_.stop();
    relayout();
}

void ScoreView::relayout() {
    QElapsedTimer timer;
    timer.start();
    const float width = static_cast<float>(qMax(200, this->width()));
    try {
        const std::u16string score = score_.toStdU16String();
        layout_ = sonvaro::typeset::typesetScore(score, {width, 16});
        sonvaro::typeset::dropCarriageReturns(layout_, score);  // positions are the field's
    } catch (const std::exception& e) {
        // Never into the event loop: keep the last layout and say why on the console.
        Console::line(QStringLiteral("乐谱排版失败 ") + QString::fromUtf8(e.what()));
    }
    const qint64 elapsed = timer.nsecsElapsed() / 1000;
    lastLayoutMicros_ = elapsed;
    laidOutWidth_ = width;
    setToolTip(layout_.error ? TypesetPainter::errorText(*layout_.error) : QString());
    markCursor();
    const int height = qCeil(layout_.height);
    if (minimumHeight() != height) {
        setFixedHeight(height);
        updateGeometry();
    }
    update();
    emit laidOut(elapsed);
}

QSize ScoreView::sizeHint() const { return {480, qCeil(layout_.height)}; }
QSize ScoreView::minimumSizeHint() const { return {200, qCeil(layout_.height)}; }

void ScoreView::setCursorPosition(int position) {
    cursorPosition_ = position;
    markCursor();
    update();
}

void ScoreView::markCursor() {
    highlight_.cursorBegin = highlight_.cursorEnd = -1;
    if (cursorPosition_ < 0) return;
    // The character just typed (before the cursor), except at the start of a line, where the
    // line's first character is meant.
    int c = cursorPosition_;
    if (c > 0 && c <= score_.size() && score_.at(c - 1) != QLatin1Char('\n')) --c;
    for (const Item& item : layout_.items) {
        if (isPiece(item) && item.charIndex >= 0 && item.charIndex <= c && c < item.charEnd) {
            highlight_.cursorBegin = item.charIndex;
            highlight_.cursorEnd = item.charEnd;
            break;
        }
    }
    showHighlight(highlight_.cursorBegin);
}

void ScoreView::setSounding(int charIndex, int charEnd) {
    if (highlight_.soundingBegin == charIndex && highlight_.soundingEnd == charEnd) return;
    highlight_.soundingBegin = charIndex;
    highlight_.soundingEnd = charEnd;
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
            area->ensureVisible(centre.x(), centre.y(), 20, qCeil(rect.height()));
            return;
        }
    }
}

QRectF ScoreView::noteRect(int charIndex) const {
    for (const Item& item : layout_.items) {
        if (isPiece(item) && item.charIndex == charIndex) {
            return {item.x, item.top, item.width, item.bottom - item.top};
        }
    }
    return {};
}

void ScoreView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    // Only the rows in the exposed area.
    const qreal top = event->rect().top(), bottom = event->rect().bottom() + 1;
    std::size_t first = 0, end = 0;
    for (std::size_t r = 0; r < layout_.rows.size(); ++r) {
        const auto& row = layout_.rows[r];
        if (row.top + row.height < top) first = r + 1;
        if (row.top <= bottom) end = r + 1;
    }
    TypesetPainter::paint(painter, layout_, highlight_, top < layout_.headerHeight, first,
                          std::max(first, end));
    emit painted();
}

void ScoreView::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    const Item* item = layout_.itemAt(static_cast<float>(at.x()), static_cast<float>(at.y()));
    if (item != nullptr && item->charIndex >= 0) {
        emit noteClicked(item->charIndex, item->charEnd);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ScoreView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (static_cast<float>(qMax(200, width())) != laidOutWidth_) relayout();
}
