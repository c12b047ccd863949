#pragma once

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPoint>

class QVariantAnimation;
class QWidget;

// The tap ripple of a pressable area: a circle that spreads from the press point and fades.
class Ripple : public QObject {
    Q_OBJECT

public:
    explicit Ripple(QWidget* host);

    void start(const QPoint& centre);
    // Draws the ripple clipped to `shape`, if one is running.
    void paint(QPainter& painter, const QPainterPath& shape, const QColor& colour) const;

private:
    QWidget* host_;
    QVariantAnimation* progress_;
    QPoint centre_;
};
