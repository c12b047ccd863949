#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QParallelAnimationGroup;
class QTimer;

// One text toast: white text on a translucent black box. It fades in while rising 40 px into
// place, stays 2 s, and leaves the same way in reverse.
class Toast : public QWidget {
    Q_OBJECT

public:
    enum class Phase { Entering, Showing, Leaving };

    static constexpr int kAnimationMs = 256;
    static constexpr int kShowMs = 2000;
    static constexpr int kRise = 40;

    Toast(const QString& text, QWidget* overlay);

    QString text() const;
    Phase phase() const { return phase_; }

    void place();    // size and position for the overlay's current size
    void dismiss();  // leave now, with the exit animation

signals:
    void gone(Toast* toast);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void entered();
    void animationFinished();
    QPoint restingPosition() const;

    QLabel* label_;
    QParallelAnimationGroup* motion_;
    QTimer* stay_;
    Phase phase_ = Phase::Entering;
};

// Draws toasts above every page of the root. Mouse input passes through it.
class ToastOverlay : public QWidget {
    Q_OBJECT

public:
    explicit ToastOverlay(QWidget* root);

    // Shows a text toast; a text toast still on screen leaves with its exit animation.
    void showText(const QString& text);

    // Toasts on screen, oldest first (including one that is leaving).
    QList<Toast*> toasts() const;

    // Observer of the navigator: keeps the overlay above a newly shown page.
    void pageChanged(QWidget* page);

    // The overlay installed at the root of `widget`'s window, or nullptr.
    static ToastOverlay* of(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<Toast>> toasts_;
};
