/*
 * Gives a page its colours, font and content, and carries out its services. Toasts and navigation
 * look up the ToastOverlay and the Navigator from this widget at each call. Failures go through a
 * freshly made ActionReport, which calls back into toast() and tellFault().
 */
#include "shell/base_state.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "widgets/navigator.h"
#include "widgets/toast_overlay.h"

BaseState::BaseState(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::WindowText, QColor(QRgb(0xFF202020)));
    palette.setColor(QPalette::Text, QColor(QRgb(0xFF202020)));
    setPalette(palette);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);

    focusNode_ = new QWidget(this);
    focusNode_->setObjectName(QStringLiteral("focusNode"));
    // ClickFocus keeps the node out of the Tab order; with no size it can't be clicked either, so
    // it gets the focus through setFocus().
    focusNode_->setFocusPolicy(Qt::ClickFocus);
    focusNode_->setFixedSize(0, 0);
}

void BaseState::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);  // desktops have no unsafe areas to keep clear of
    layout->setSpacing(0);
    layout->addWidget(buildWidget());
}

void BaseState::hideKeyBoard() {
    focusNode_->setFocus(Qt::OtherFocusReason);
    // setFocus only takes effect in the active window; the field must let go either way.
    QWidget* focused = QApplication::focusWidget();
    // Limited to widgets inside this page, so the focus of another window or page is left alone.
    if (focused && focused != focusNode_ && isAncestorOf(focused)) focused->clearFocus();
}

void BaseState::toast(const QString& text) {
    if (ToastOverlay* overlay = ToastOverlay::of(this)) {
        overlay->showText(text);
    } else {
        qWarning("toast without an overlay at the root: %s", qPrintable(text));
    }
}

void BaseState::navigationNameTo(const QString& routeName) {
    // The focus is dropped before the navigator is looked up, so this happens even when the call
    // then throws.
    hideKeyBoard();
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        throw std::logic_error("the page is no longer shown");
    }
    navigator->pushNamedAndRemoveAll(routeName);
}

ActionReport BaseState::report() {
    // Both callbacks hold `this`, so a report must not be used after the page is gone. tellFault()
    // is virtual: a page's override receives the faults.
    return ActionReport([this](const QString& text) { toast(text); },
                        [this](const QString& text) { tellFault(text); });
}

void BaseState::reportFailure(const QString& failurePrefix, const QString& detail) {
    report().failure(failurePrefix, detail);
}

void BaseState::reportFailure(const QString& failurePrefix, const QString& userText,
                              const QString& consoleDetail) {
    report().failure(failurePrefix, userText, consoleDetail);
}

void BaseState::guarded(const QString& failurePrefix, const std::function<void()>& action) {
    report().guarded(failurePrefix, action);
}

void BaseState::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // An ignored press travels on to the parent widget; an accepted one stops here.
        event->ignore();
        return;
    }
    hideKeyBoard();
    event->accept();
}
