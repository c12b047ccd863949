#pragma once

#include <QWidget>

class QBoxLayout;

// The score field with the typeset view under it, or beside it once the window is wide enough
// for both to be read side by side.
class FieldAndView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSideBySideWidth = 900;

    explicit FieldAndView(QWidget* parent = nullptr);
    // The two widgets, created with this as their parent (moved in from elsewhere, a styled
    // field would lose the page's font).
    void place(QWidget* field, QWidget* view);
    bool sideBySide() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* box_;
};
