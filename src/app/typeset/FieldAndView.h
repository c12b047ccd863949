#pragma once

#include <QWidget>

class QBoxLayout;

// The score field with the typeset view under it, or beside it once the window is wide enough
// for both to be read side by side.
class FieldAndView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSideBySideWidth = 900;

    FieldAndView(QWidget* field, QWidget* view, QWidget* parent = nullptr);
    bool sideBySide() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* box_;
};
