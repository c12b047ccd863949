#include "widgets/navigator.h"

#include <stdexcept>

Navigator::Navigator(RouteTable routes, QWidget* home, QWidget* parent)
    : QStackedWidget(parent), routes_(std::move(routes)) {
    setObjectName(QStringLiteral("navigator"));
    addWidget(home);
    setCurrentWidget(home);
}

void Navigator::pushNamedAndRemoveAll(const QString& route) {
    const auto found = routes_.find(route);
    if (found == routes_.end()) {
        throw std::invalid_argument("no route named \"" + route.toStdString() + "\"");
    }
    QWidget* page = found->second();
    addWidget(page);
    setCurrentWidget(page);
    for (int i = count() - 1; i >= 0; --i) {
        QWidget* other = widget(i);
        if (other == page) continue;
        removeWidget(other);
        // The caller may be running inside that page (its timer); delete it after returning.
        other->deleteLater();
    }
    emit pageChanged(page);
}

void Navigator::pop() {
    if (count() <= 1) return;
    QWidget* top = currentWidget();
    removeWidget(top);
    top->deleteLater();
    setCurrentIndex(count() - 1);
    emit pageChanged(currentWidget());
}

Navigator* Navigator::of(const QWidget* widget) {
    const QWidget* child = widget;
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; child = w, w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) {
            // A removed page keeps its parent until it is deleted, but is no longer a page.
            return navigator->indexOf(const_cast<QWidget*>(child)) >= 0 ? navigator : nullptr;
        }
    }
    return nullptr;
}
