#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class Ripple;

// The page's top bar, 48 px high: on the left a back area (the back image, 40 x 24, tinted in
// the foreground colour, then the caption); the rest of the bar is empty. A press on the back
// area runs onBack, or closes the current page when no onBack is given. Pages may place controls
// at the right end (the editor's file menu).
class ToolBar : public QWidget {
    Q_OBJECT

public:
    // What the bar asks of the system bars while it is on screen. Desktops have none, so it is
    // recorded and has no visible effect here.
    struct SystemBarStyle {
        bool darkIcons;
        QColor navigationBarColour;
    };

    ToolBar(const QString& title, std::optional<bool> darkForeground = std::nullopt,
            std::function<void()> onBack = nullptr, QWidget* parent = nullptr);

    bool darkForeground() const { return darkForeground_; }
    QColor foreground() const;
    SystemBarStyle systemBarStyle() const;
    QAbstractButton* backArea() const { return backArea_; }
    // Places `widget` at the right end of the bar (after any placed before it).
    void addTrailingWidget(QWidget* widget);

    QSize sizeHint() const override;

private:
    void back();

    QString title_;
    bool darkForeground_;
    std::function<void()> onBack_;
    QAbstractButton* backArea_;
};

// The pressable back image and caption of the ToolBar.
class ToolBarBackArea : public QAbstractButton {
    Q_OBJECT

public:
    ToolBarBackArea(const QString& title, QColor foreground, bool bold, QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor foreground_;
    QPixmap arrow_;
    Ripple* ripple_;
};
