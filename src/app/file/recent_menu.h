#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMenu;

// The 最近打开 submenu of the file menu: the recent files (RecentFiles) newest first, each opening
// its file, and 清除列表. Built again whenever the list changes and before it is shown, so that
// a list changed by another window is current.
class RecentMenu : public QObject {
    Q_OBJECT

public:
    // An entry's text: the file's name, then its folder (the home folder as "~", a long one
    // shortened in the middle), so two files of one name are told apart.
    static QString label(const QString& path);

    using Open = std::function<void(const QString& path)>;

    // Adds the submenu to `parentMenu`; a chosen entry runs `open` with its path.
    RecentMenu(QMenu* parentMenu, Open open, QObject* parent = nullptr);

    QMenu* menu() const { return menu_; }
    // Puts `path` first in the list.
    void add(const QString& path);
    // Takes `path` out of the list (a file that is gone).
    void remove(const QString& path);
    void rebuild();

private:
    QMenu* menu_;
    Open open_;
};
