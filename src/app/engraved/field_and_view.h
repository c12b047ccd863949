#pragma once

#include <QWidget>

class QBoxLayout;

// The score field with the typeset view under it or, in a wide window, beside it. Both take the
// height they are given (the field never less than its five lines); the view scrolls inside its
// own area, so nothing below them moves when the score grows.
class FieldAndView : public QWidget {
    Q_OBJECT

public:
    // The window width from which field and view stand side by side.
    static constexpr int kSideBySideWidth = 900;

    explicit FieldAndView(QWidget* parent = nullptr);
    // The two widgets, created with this as their parent (moved in from elsewhere, a styled
    // field would lose the page's font).
    void place(QWidget* field, QWidget* view);
    bool sideBySide() const;
    void setSideBySide(bool sideBySide);

private:
    QBoxLayout* box_;
};
