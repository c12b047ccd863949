/*
 * Shows short text messages on a transparent layer laid over the root widget. Each toast runs one
 * animation group forwards to enter, waits on a single-shot timer, then runs the same group
 * backwards to leave; its phase tells the shared finished handler which end was reached. The
 * overlay keeps guarded pointers to its toasts, drops each on its gone signal, and follows the
 * root's size through an event filter.
 */
#include "widgets/toast_overlay.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

namespace {
constexpr int kPadLeft = 14, kPadRight = 14, kPadTop = 5, kPadBottom = 7;
constexpr qreal kRadius = 8;
const QColor kBoxColour(0, 0, 0, 0xCC);
// Vertical alignment 0.8 of the screen: four fifths of the way from the centre to the bottom.
constexpr qreal kAlignY = 0.8;
}  // namespace

Toast::Toast(const QString& text, QWidget* overlay) : QWidget(overlay) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = new QLabel(text, this);
    label_->setObjectName(QStringLiteral("toastText"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    QFont font = label_->font();
    font.setPixelSize(17);
    label_->setFont(font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);

    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(0.0);
    setGraphicsEffect(opacity);

    motion_ = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(opacity, "opacity", motion_);
    fade->setDuration(kAnimationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    motion_->addAnimation(fade);
    auto* rise = new QPropertyAnimation(this, "pos", motion_);
    rise->setDuration(kAnimationMs);
    rise->setEasingCurve(QEasingCurve::OutCubic);
    // Must stay the second animation in the group: place() fetches it by index 1.
    motion_->addAnimation(rise);
    connect(motion_, &QAbstractAnimation::finished, this, &Toast::animationFinished);

    stay_ = new QTimer(this);
    stay_->setSingleShot(true);
    stay_->setInterval(kShowMs);
    stay_->setTimerType(Qt::PreciseTimer);
    connect(stay_, &QTimer::timeout, this, &Toast::dismiss);

    // Has to come before the start, since it gives the rise its end points and moves the toast to
    // the lower one.
    place();
    show();
    motion_->start();
}

QString Toast::text() const { return label_->text(); }

QPoint Toast::restingPosition() const {
    const QWidget* overlay = parentWidget();
    const int x = (overlay->width() - width()) / 2;
    // With an overlay 600 high and a toast 40 high, y is 560 * 1.8 / 2 = 504.
    const int y = qRound((overlay->height() - height()) * (1.0 + kAlignY) / 2.0);
    return {x, y};
}

void Toast::place() {
    const QWidget* overlay = parentWidget();
    // An overlay 400 wide allows a box of 240 and so text of 212. The lower bound of 1 keeps the
    // widths positive in a very narrow overlay.
    const int maxWidth = qMax(1, overlay->width() * 6 / 10);
    const int maxText = qMax(1, maxWidth - kPadLeft - kPadRight);
    const QFontMetrics metrics(label_->font());
    const QRect textRect = metrics.boundingRect(QRect(0, 0, maxText, 100000),
                                                Qt::AlignCenter | Qt::TextWordWrap, label_->text());
    const QSize textSize(qMin(textRect.width() + 1, maxText), textRect.height());
    setFixedSize(textSize.width() + kPadLeft + kPadRight, textSize.height() + kPadTop + kPadBottom);
    label_->setGeometry(kPadLeft, kPadTop, textSize.width(), textSize.height());

    // Depends on the size fixed just above, as the resting position is computed from width() and
    // height().
    const QPoint rest = restingPosition();
    auto* rise = static_cast<QPropertyAnimation*>(motion_->animationAt(1));
    rise->setStartValue(rest + QPoint(0, kRise));
    rise->setEndValue(rest);
    // A toast at rest is moved directly and one not yet started goes to its starting point. While
    // the group runs, the new end points steer it instead.
    if (phase_ == Phase::Showing) {
        move(rest);
    } else if (motion_->state() != QAbstractAnimation::Running) {
        move(rest + QPoint(0, kRise));
    }
}

void Toast::dismiss() {
    // showText() dismisses every toast it still holds, including those already leaving.
    if (phase_ == Phase::Leaving) return;
    phase_ = Phase::Leaving;
    stay_->stop();
    // Reversing a running entry leaves from wherever it has got to.
    motion_->setDirection(QAbstractAnimation::Backward);
    // During entry the group is still running and simply turns round: dismissed after 100 ms, it
    // needs about 100 ms to leave. Once at rest it has stopped, and starting it backwards plays
    // from the end.
    if (motion_->state() != QAbstractAnimation::Running) motion_->start();
}

void Toast::entered() {
    phase_ = Phase::Showing;
    stay_->start();
}

void Toast::animationFinished() {
    // A toast dismissed during entry is already Leaving here, so it goes away instead of starting
    // its stay.
    if (phase_ == Phase::Entering) {
        entered();
        return;
    }
    hide();
    emit gone(this);
    // Deletion is deferred because this runs inside a signal of motion_, a child of this toast.
    deleteLater();
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBoxColour);
    painter.drawRoundedRect(rect(), kRadius, kRadius);
}

ToastOverlay::ToastOverlay(QWidget* root) : QWidget(root) {
    setObjectName(QStringLiteral("toastOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(root->rect());
    // No layout manages the overlay, so it watches the root for resizes.
    root->installEventFilter(this);
    raise();
}

void ToastOverlay::showText(const QString& text) {
    for (const QPointer<Toast>& toast : std::as_const(toasts_)) {
        if (toast) toast->dismiss();
    }
    auto* toast = new Toast(text, this);
    // The toasts dismissed above stay in the list until their exit ends, so the newest is always
    // last.
    toasts_.append(toast);
    connect(toast, &Toast::gone, this, [this](Toast* t) { toasts_.removeAll(t); });
    raise();
}

QList<Toast*> ToastOverlay::toasts() const {
    QList<Toast*> alive;
    for (const QPointer<Toast>& toast : toasts_) {
        if (toast) alive.append(toast.data());
    }
    return alive;
}

void ToastOverlay::pageChanged(QWidget*) { raise(); }

ToastOverlay* ToastOverlay::of(const QWidget* widget) {
    if (widget == nullptr) return nullptr;
    // Finds the overlay by the object name set in the constructor; the two strings must match.
    return widget->window()->findChild<ToastOverlay*>(QStringLiteral("toastOverlay"));
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (Toast* toast : toasts()) toast->place();
    }
    // The event is only observed, so the root still handles its own resize.
    return QWidget::eventFilter(watched, event);
}
