#pragma once

#include <QStackedWidget>
#include <QString>

#include <functional>
#include <map>

// The page navigator: a stack of pages in which only the top one is shown. Pages are built
// anew from the named-route table each time a route is opened, and owned by the navigator.
class Navigator : public QStackedWidget {
    Q_OBJECT

public:
    using RouteTable = std::map<QString, std::function<QWidget*()>>;

    explicit Navigator(RouteTable routes, QWidget* home, QWidget* parent = nullptr);

    // Opens `route` and removes every other page. Throws std::invalid_argument for a name the
    // route table does not hold (nothing changes then).
    void pushNamedAndRemoveAll(const QString& route);
    // Closes the top page; the last page stays.
    void pop();

    QWidget* topPage() const { return currentWidget(); }

    // The navigator that holds `widget`, or nullptr once the page has been removed.
    static Navigator* of(const QWidget* widget);

signals:
    // For the observers registered at the root (the toast overlay).
    void pageChanged(QWidget* page);

private:
    RouteTable routes_;
};
