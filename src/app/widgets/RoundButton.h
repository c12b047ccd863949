#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;
class Ripple;

// A filled push button of fixed size with corners of radius 4 and a white label. Flat at rest
// and while pressed; it rises to elevation 4 (over 200 ms) while hovered or focused. Without
// onPressed it is drawn disabled and ignores presses. A press never takes the keyboard focus
// (from the score field, for instance); Tab can still reach it, and a blue ring shows it has the
// keys (Space presses it).
class RoundButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal elevation READ elevation WRITE setElevation)

public:
    RoundButton(const QString& label, QColor color, std::function<void()> onPressed, qreal width,
                qreal height, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    QColor fillColour() const;
    QColor labelColour() const;

    qreal elevation() const { return elevation_; }
    void setElevation(qreal elevation);

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void riseTo(qreal target);

    QColor color_;
    std::function<void()> onPressed_;
    qreal elevation_ = 0;
    QGraphicsDropShadowEffect* shadow_;
    QPropertyAnimation* elevationAnimation_;
    Ripple* ripple_;
};
