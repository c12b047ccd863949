/*
 * Holds two widgets in one box layout and turns its direction on each resize that crosses
 * kSideBySideWidth.
 */
#include "typeset/field_and_view.h"

#include <QBoxLayout>
#include <QResizeEvent>

namespace {
constexpr int kGap = 16;
}

FieldAndView::FieldAndView(QWidget* parent)
    : QWidget(parent), box_(new QBoxLayout(QBoxLayout::TopToBottom, this)) {
    setObjectName(QStringLiteral("fieldAndView"));
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(kGap);
}

// Equal stretch gives both widgets the same claim on the space in either direction.
void FieldAndView::place(QWidget* field, QWidget* view) {
    box_->addWidget(field, 1, Qt::AlignTop);
    box_->addWidget(view, 1, Qt::AlignTop);
}

bool FieldAndView::sideBySide() const { return box_->direction() == QBoxLayout::LeftToRight; }

void FieldAndView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The event carries the new size: 900 puts the two side by side, 899 one under the other.
    const QBoxLayout::Direction wanted =
        event->size().width() >= kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (box_->direction() != wanted) box_->setDirection(wanted);
}
