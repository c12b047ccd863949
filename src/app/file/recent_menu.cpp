/*
 * Holds no list of its own: add and remove change the stored one, and rebuild then makes the
 * entries anew from it. Each entry keeps its full path beside the label, because a shortened label
 * cannot be turned back into a path.
 */
#include "file/recent_menu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include "file/recent_files.h"

RecentMenu::RecentMenu(QMenu* parentMenu, Open open, QObject* parent)
    : QObject(parent), menu_(parentMenu->addMenu(QStringLiteral("最近打开"))), open_(std::move(open)) {
    menu_->setObjectName(QStringLiteral("recentMenu"));
    connect(menu_, &QMenu::aboutToShow, this, &RecentMenu::rebuild);
    rebuild();
}

void RecentMenu::add(const QString& path) {
    RecentFiles::add(path);
    rebuild();
}

void RecentMenu::remove(const QString& path) {
    RecentFiles::remove(path);
    rebuild();
}

QString RecentMenu::label(const QString& path) {
    constexpr qsizetype kMostFolder = 48;
    const QFileInfo file(path);
    QString folder = QDir::cleanPath(file.absolutePath());
    const QString home = QDir::cleanPath(QDir::homePath());
    // The slash keeps out folders that merely begin alike: with the home /home/a, /home/a/x
    // becomes ~/x but /home/ab stays as it is.
    if (folder == home || folder.startsWith(home + QLatin1Char('/')))
        folder = QLatin1Char('~') + folder.mid(home.size());
    folder = QDir::toNativeSeparators(folder);
    if (folder.size() > kMostFolder) {
        // (48 - 1) / 2 is 23, so a longer folder becomes its first 23 characters, an ellipsis and
        // its last 23, 47 in all.
        const qsizetype keep = (kMostFolder - 1) / 2;
        folder = folder.left(keep) + QChar(0x2026) + folder.right(keep);
    }
    // Menus take "&" as a mnemonic mark: a name's own is doubled.
    QString name = file.fileName();
    name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Doubled after the shortening, which could otherwise cut a pair in two.
    folder.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("%1　（%2）").arg(name, folder);
}

void RecentMenu::rebuild() {
    // The entry that was chosen may be the one running this: its action goes later.
    for (QAction* action : menu_->actions()) {
        menu_->removeAction(action);
        action->deleteLater();
    }
    const QStringList paths = RecentFiles::list();
    for (const QString& path : paths) {
        QAction* action = menu_->addAction(label(path));
        action->setToolTip(path);
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] { open_(path); });
    }
    if (!paths.isEmpty()) {
        menu_->addSeparator();
        connect(menu_->addAction(QStringLiteral("清除列表")), &QAction::triggered, this, [this] {
            RecentFiles::clear();
            rebuild();
        });
    }
    // With no entries the submenu stays in its place but cannot be opened.
    menu_->setEnabled(!paths.isEmpty());
}
