/*
 * A push button with rounded corners, a shadow that grows on hover or keyboard focus, and a ripple
 * from the point of the press. Hover and focus events call riseTo(), whose animation drives the
 * elevation, and setElevation() turns that into shadow settings. Painting layers the fill, the
 * ripple, the focus ring and the label.
 */
#include "widgets/RoundButton.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "widgets/ripple.h"

namespace {
constexpr qreal kRadius = 4;
constexpr qreal kRaised = 4;
const QColor kDisabledFill(QRgb(0xFFF3F4F8));
const QColor kDisabledLabel(QRgb(0xFF999999));
const QColor kFocusRing(QRgb(0xFF2196F3));
}  // namespace

RoundButton::RoundButton(const QString& label, QColor color, std::function<void()> onPressed, qreal width,
                         qreal height, QWidget* parent)
    : QAbstractButton(parent), color_(color), onPressed_(std::move(onPressed)) {
    setText(label);
    setFixedSize(qRound(width), qRound(height));
    // Tab reaches the button, but a click does not take the focus from the field being edited.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Without this attribute Qt sends no hover events, and event() would miss the pointer.
    setAttribute(Qt::WA_Hover);
    // A button without a callback starts out disabled, which also selects the grey colours.
    setEnabled(static_cast<bool>(onPressed_));
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    setFont(font);

    shadow_ = new QGraphicsDropShadowEffect(this);
    shadow_->setColor(QColor(0, 0, 0, 90));
    shadow_->setEnabled(false);
    setGraphicsEffect(shadow_);
    // The animation finds its target by name, so this string must match the declared property.
    elevationAnimation_ = new QPropertyAnimation(this, "elevation", this);
    elevationAnimation_->setDuration(200);
    ripple_ = new Ripple(this);

    // clicked also comes from the keyboard, so the callback is tied to it and not to the mouse
    // press.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPressed_) onPressed_();
    });
}

QColor RoundButton::fillColour() const { return isEnabled() ? color_ : kDisabledFill; }

QColor RoundButton::labelColour() const { return isEnabled() ? QColor(Qt::white) : kDisabledLabel; }

void RoundButton::setElevation(qreal elevation) {
    elevation_ = elevation;
    // At rest the effect is off altogether; fully raised, elevation 4 gives a blur of 10 and a
    // downward offset of 2.
    shadow_->setEnabled(elevation > 0.01);
    shadow_->setBlurRadius(elevation * 2.5);
    shadow_->setOffset(0, elevation / 2);
}

void RoundButton::riseTo(qreal target) {
    elevationAnimation_->stop();
    // Starting from the current elevation lets a change of direction halfway continue smoothly
    // instead of jumping.
    elevationAnimation_->setStartValue(elevation_);
    elevationAnimation_->setEndValue(target);
    elevationAnimation_->start();
}

bool RoundButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::FocusIn:
        if (isEnabled()) riseTo(kRaised);
        break;
    // Focus and hover each hold the button up: when one ends, it sinks only if the other is gone
    // too.
    case QEvent::HoverLeave: riseTo(hasFocus() ? kRaised : 0); break;
    case QEvent::FocusOut: riseTo(underMouse() ? kRaised : 0); break;
    default: break;
    }
    // The events are only observed here; the base class still needs them for its own handling.
    return QAbstractButton::event(event);
}

void RoundButton::mousePressEvent(QMouseEvent* event) {
    if (isEnabled() && event->button() == Qt::LeftButton) ripple_->start(event->position().toPoint());
    QAbstractButton::mousePressEvent(event);
}

void RoundButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, fillColour());
    // Drawn after the fill and before the label, so the text stays on top of the ripple.
    ripple_->paint(painter, shape, QColor(255, 255, 255, 90));
    if (hasFocus()) {
        // The keyboard is here: a ring in the fields' focus blue, inside the button's own edge
        // (the shadow alone is also what hovering shows).
        painter.setPen(QPen(kFocusRing, 2));
        // Inset by 1.5, the 2-pixel pen covers 0.5 to 2.5 pixels inside the edge, so the widget's
        // bounds do not clip it.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), kRadius, kRadius);
    }
    painter.setPen(labelColour());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
