/*
 * Animates a progress value from 0 to 1 over 350 ms and repaints the host at each change. The host
 * calls paint() from its own paint event, and the circle's radius and opacity both follow from
 * that progress.
 */
#include "widgets/ripple.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

Ripple::Ripple(QWidget* host) : QObject(host), host_(host) {
    progress_ = new QVariantAnimation(this);
    progress_->setStartValue(0.0);
    progress_->setEndValue(1.0);
    progress_->setDuration(350);
    progress_->setEasingCurve(QEasingCurve::OutQuad);
    connect(progress_, &QVariantAnimation::valueChanged, host_, qOverload<>(&QWidget::update));
    // Repaints once more after the end, when paint() draws nothing.
    connect(progress_, &QVariantAnimation::finished, host_, qOverload<>(&QWidget::update));
}

void Ripple::start(const QPoint& centre) {
    centre_ = centre;
    // start() does nothing on a running animation, so a second press must stop it first.
    progress_->stop();
    progress_->start();
}

void Ripple::paint(QPainter& painter, const QPainterPath& shape, const QColor& colour) const {
    if (progress_->state() != QAbstractAnimation::Running) return;
    const qreal t = progress_->currentValue().toReal();
    const QRect r = host_->rect();
    // The diagonal covers the host from any press point: 300 x 400 gives 500.
    const qreal reach = std::hypot(qreal(r.width()), qreal(r.height()));
    QColor c = colour;
    c.setAlphaF(c.alphaF() * (1.0 - t));
    painter.save();
    painter.setClipPath(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawEllipse(QPointF(centre_), reach * t, reach * t);
    painter.restore();
}
