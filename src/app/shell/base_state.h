#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

#include "util/action_report.h"

// The base of every page's state: the common frame around the page content that buildWidget()
// returns, and the pages' services (toast, keyboard focus, navigation).
//
// Frame: the content fills the page on pageBackground, with the default text style (0xFF202020,
// 14 px). A press of the primary (left) button that no control inside claims (labels, empty space)
// drops the keyboard focus; buttons, the text field and the top bar handle their own presses.
// Other buttons leave the focus alone: a right press in the text field opens its context menu on
// the selection it has.
class BaseState : public QWidget {
    Q_OBJECT

public:
    explicit BaseState(QWidget* parent = nullptr);

    const QColor pageBackground{QRgb(0xFFFEFEFE)};

    // Never attached to a control: giving it the focus takes the focus from any text field.
    QWidget* focusNode() const { return focusNode_; }

    void hideKeyBoard();
    // Shows `text` in the root's toast overlay; returns at once.
    void toast(const QString& text);
    // Opens `routeName` and removes every other page. Throws when this page is no longer shown
    // or the route is unknown; nothing is opened then.
    void navigationNameTo(const QString& routeName);

protected:
    // The page's own content, placed inside the frame. Called once, by build().
    virtual QWidget* buildWidget() = 0;
    // Derived states call this at the end of their constructor (a virtual call cannot be made
    // from here).
    void build();

    // Runs an action at a slot boundary: any exception ends in a console line
    // "<failurePrefix> <what>" and a toast "<failurePrefix>：<what>", never in the event loop.
    // Whatever the action wrote to the console is out when it returns.
    void guarded(const QString& failurePrefix, const std::function<void()>& action);
    void reportFailure(const QString& failurePrefix, const QString& detail);
    // The user reads `userText` (Chinese) in the toast; the console keeps the technical detail.
    void reportFailure(const QString& failurePrefix, const QString& userText, const QString& consoleDetail);
    // The same, for units that act for the page: toasts on this page, faults through tellFault().
    ActionReport report();
    // A fault the user must read: a toast here; a page may keep it on show until read.
    virtual void tellFault(const QString& text) { toast(text); }

    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* focusNode_;
};
