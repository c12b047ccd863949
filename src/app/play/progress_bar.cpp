/*
 * Draws the playback position as a strip with a line of text above it, and turns clicks, drags and
 * keys into seeks. The controller's signals set tick_, while a drag holds its own target in
 * dragTo_, which both the text and the filled part prefer over tick_ until the button is released.
 * Mouse targets are cut down to a bar start by barStart(), and the keys step from one. The
 * controller hears of a move only through seek(), once per key press or at the end of a drag.
 */
#include "play/progress_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kTextHeight = 18;
constexpr int kTrackHeight = 10;
const QColor kTrack(0xE0, 0xE0, 0xE0);
const QColor kPlayed(0x21, 0x96, 0xF3);
const QColor kPassage(0xFF, 0xD5, 0x4F, 0xB0);
const QColor kBarLine(0x9E, 0x9E, 0x9E);

std::int64_t barTicks(const PlaybackController::Timing& timing) {
    return timing.metre.barTicks(timing.division);
}

}  // namespace

ProgressBar::ProgressBar(PlaybackController* playback, QWidget* parent)
    : QWidget(parent), playback_(playback) {
    setObjectName(QStringLiteral("progressBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it (the arrows move a bar); a click leaves the focus where it is, so the
    // field's selection, the passage, stays.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(QStringLiteral("点击或拖动，从那一小节开始播放"));
    // Progress keeps arriving during a drag; it changes tick_ but not what is drawn, since dragTo_
    // takes precedence.
    connect(playback, &PlaybackController::progressChanged, this, [this](qint64 tick, bool countingIn) {
        tick_ = tick;
        countingIn_ = countingIn;
        update();
    });
    connect(playback, &PlaybackController::playingChanged, this, [this](bool playing) {
        // Once playing ends, the strip goes back to the start, and a count-in cut short must not
        // leave its label on show.
        if (!playing) {
            tick_ = 0;
            countingIn_ = false;
        }
        update();
    });
    connect(playback, &PlaybackController::passageChanged, this, qOverload<>(&QWidget::update));
    connect(playback, &PlaybackController::timingChanged, this, qOverload<>(&QWidget::update));
}

// Integer division gives the counts from 0, hence the + 1. With a bar of 1920 ticks and a beat of
// 480, tick 2400 is bar 2400 / 1920 + 1 = 2 and beat 480 / 480 + 1 = 2.
QString ProgressBar::barAndBeat(std::int64_t tick, const PlaybackController::Timing& timing) {
    const std::int64_t bar = barTicks(timing);
    const std::int64_t beat = timing.metre.beatTicks(timing.division);
    tick = std::max<std::int64_t>(0, tick);
    return QStringLiteral("第 %1 小节 第 %2 拍").arg(tick / bar + 1).arg(tick % bar / beat + 1);
}

QString ProgressBar::clock(std::int64_t tick, const PlaybackController::Timing& timing, int speedPercent) {
    // Tick 96000 at 480 ticks and 500000 microseconds per quarter is 100 s, and at 50 % speed 200
    // s, shown as 3:20. The max calls keep a zero division or speed from dividing by zero.
    const double seconds = static_cast<double>(std::max<std::int64_t>(0, tick)) * timing.microsPerQuarter /
                           std::max(1, timing.division) / 1e6 * 100.0 / std::max(1, speedPercent);
    // Part seconds are dropped, not rounded: 59.9 s still reads 0:59.
    const auto whole = static_cast<long long>(seconds);
    const QLatin1Char zero('0');
    if (whole < 3600) return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, zero)
        .arg(whole % 60, 2, 10, zero);
}

std::int64_t ProgressBar::barStart(std::int64_t tick, const PlaybackController::Timing& timing) {
    const std::int64_t bar = barTicks(timing);
    return std::max<std::int64_t>(0, tick) / bar * bar;
}

QString ProgressBar::text() const {
    const auto& timing = playback_->timing();
    const int speed = playback_->speed();
    const std::int64_t at = dragTo_.value_or(tick_);
    const QString where = countingIn_ ? QStringLiteral("预备拍") : barAndBeat(at, timing);
    return QStringLiteral("%1　%2 / %3")
        .arg(where, clock(at, timing, speed), clock(timing.endTick, timing, speed));
}

QSize ProgressBar::sizeHint() const { return {300, kTextHeight + kTrackHeight + 8}; }
QSize ProgressBar::minimumSizeHint() const { return {160, kTextHeight + kTrackHeight + 8}; }

QRectF ProgressBar::track() const { return QRectF(4, kTextHeight + 2, width() - 8, kTrackHeight); }

double ProgressBar::xOf(std::int64_t tick) const {
    // An end of at least 1 keeps the division below valid when there is no score; tick 0 then maps
    // to the left edge.
    const auto end = std::max<std::int64_t>(1, playback_->timing().endTick);
    const QRectF t = track();
    return t.left() + t.width() * static_cast<double>(std::clamp<std::int64_t>(tick, 0, end)) / end;
}

std::int64_t ProgressBar::tickAt(int x) const {
    const QRectF t = track();
    const auto end = playback_->timing().endTick;
    const double fraction = std::clamp((x - t.left()) / std::max(1.0, t.width()), 0.0, 1.0);
    // The inverse of xOf(), then cut down to the bar. In a score of 9600 ticks with bars of 1920,
    // the middle of the track gives 4800 and so 3840.
    const auto tick = static_cast<std::int64_t>(fraction * static_cast<double>(end));
    // The right edge would give the end tick itself, which starts no bar of the score; one tick
    // less lands in the last bar (9599 gives 7680).
    return barStart(std::min(tick, std::max<std::int64_t>(0, end - 1)), playback_->timing());
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(4, 0, width() - 8, kTextHeight), Qt::AlignLeft | Qt::AlignVCenter, text());

    const QRectF t = track();
    if (hasFocus()) {
        painter.setPen(QPen(kPlayed, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(t.adjusted(-2, -2, 2, 2), 4, 4);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTrack);
    painter.drawRoundedRect(t, 3, 3);
    const auto& timing = playback_->timing();
    // Drawn over the track but under the played part. It reaches 3 pixels beyond the track above
    // and below, so its extent still shows where the played part covers it.
    if (const auto& passage = playback_->passage()) {
        painter.setBrush(kPassage);
        painter.drawRect(QRectF(QPointF(xOf(passage->fromTick), t.top() - 3),
                                QPointF(xOf(passage->toTick), t.bottom() + 3)));
    }
    painter.setBrush(kPlayed);
    const std::int64_t at = dragTo_.value_or(tick_);
    painter.drawRoundedRect(QRectF(t.left(), t.top() + 2, xOf(at) - t.left(), t.height() - 4), 2, 2);
    // The bar lines, when they are far enough apart to be told apart.
    const std::int64_t bar = barTicks(timing);
    // Compares the width of one bar in pixels: on a 300 pixel track, 50 bars are 6 pixels apart
    // and get lines, 100 bars are 3 apart and get none.
    if (timing.endTick > 0 && t.width() * bar / timing.endTick >= 4) {
        painter.setPen(QPen(kBarLine, 1));
        for (std::int64_t tick = bar; tick < timing.endTick; tick += bar) {
            const double x = xOf(tick);
            painter.drawLine(QPointF(x, t.top()), QPointF(x, t.bottom()));
        }
    }
}

void ProgressBar::keyPressEvent(QKeyEvent* event) {
    const auto& timing = playback_->timing();
    const std::int64_t bar = barTicks(timing);
    const std::int64_t at = barStart(tick_, timing);
    std::optional<std::int64_t> target;
    switch (event->key()) {
    case Qt::Key_Left:
        // The margin is an eighth of a bar, so that repeated presses keep going back while
        // playback runs on. With bars of 1920 it is 240 ticks: from 4200 Left goes to 3840, from
        // 4000 to 1920. In the first bar the result can be negative, which is clamped below.
        target = tick_ - at > bar / 8 ? at : at - bar;
        break;  // just past a bar line: the one before
    case Qt::Key_Right: target = at + bar; break;
    case Qt::Key_Home: target = 0; break;
    default: QWidget::keyPressEvent(event); return;  // Space and the rest go on to the page
    }
    // Right in the last bar does nothing, as no bar starts after it.
    if (timing.endTick <= 0 || *target >= timing.endTick) return;
    tick_ = std::max<std::int64_t>(0, *target);
    playback_->seek(tick_);
    update();
}

void ProgressBar::mousePressEvent(QMouseEvent* event) {
    // dragTo_ is set only here, so without a score, or with another button, the move and release
    // handlers do nothing.
    if (event->button() != Qt::LeftButton || playback_->timing().endTick <= 0) return;
    dragTo_ = tickAt(qRound(event->position().x()));
    update();
}

void ProgressBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragTo_) return;
    dragTo_ = tickAt(qRound(event->position().x()));
    update();
}

void ProgressBar::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag leaves the drag going.
    if (!dragTo_ || event->button() != Qt::LeftButton) return;
    const std::int64_t target = tickAt(qRound(event->position().x()));
    // The drag ends and tick_ takes the target before seek(), so whatever seek() signals back is
    // shown and the strip doesn't jump to the old position meanwhile.
    dragTo_.reset();
    tick_ = target;
    playback_->seek(target);
    update();
}
