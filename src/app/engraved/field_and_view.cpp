/*
 * Holds two widgets in one box layout and switches them between stacked and side by side by
 * turning the layout's direction. That direction is also the only record of the current
 * arrangement.
 */
#include "engraved/field_and_view.h"

#include <QBoxLayout>

namespace {
constexpr int kGap = 16;
// Under each other the view gets the larger share: a typeset row is taller than a line of text.
constexpr int kFieldShareStacked = 2, kViewShareStacked = 3;
}  // namespace

FieldAndView::FieldAndView(QWidget* parent)
    : QWidget(parent), box_(new QBoxLayout(QBoxLayout::TopToBottom, this)) {
    setObjectName(QStringLiteral("fieldAndView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(kGap);
}

void FieldAndView::place(QWidget* field, QWidget* view) {
    box_->addWidget(field, kFieldShareStacked);
    box_->addWidget(view, kViewShareStacked);
}

bool FieldAndView::sideBySide() const { return box_->direction() == QBoxLayout::LeftToRight; }

void FieldAndView::setSideBySide(bool sideBySide) {
    if (this->sideBySide() == sideBySide) return;
    box_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stretches go by index, so place() must have added the field first and the view second.
    // Shares of 2 to 3 become equal ones.
    box_->setStretch(0, sideBySide ? 1 : kFieldShareStacked);
    box_->setStretch(1, sideBySide ? 1 : kViewShareStacked);
}
