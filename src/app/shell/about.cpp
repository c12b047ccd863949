/*
 * Builds the version texts from the project's version constant, looks for the version option among
 * the arguments, and makes the menu action that shows the About box. The option check works on the
 * plain argument array and needs no Qt object.
 */
#include "shell/about.h"

#include <QAction>
#include <QMessageBox>
#include <QPixmap>
#include <QWidget>

#include <cstring>

#include "version/version.h"

namespace About {

QString versionLine() { return QStringLiteral("sonvaro ") + QString::fromLatin1(sonvaro::kVersion); }

QString text() {
    // Both values go in with one arg() call, so a percent sign in the first is not taken for a
    // placeholder. qVersion() gives the Qt version running, not the one compiled against.
    return QStringLiteral("<p><b>Sonvaro %1</b></p>"
                          "<p>用简谱写旋律，试听并保存为 MIDI 文件。</p>"
                          "<p>基于 Qt %2</p>")
        .arg(QString::fromLatin1(sonvaro::kVersion), QString::fromLatin1(qVersion()));
}

bool asksForVersion(int argc, const char* const* argv) {
    // Starts at 1 to skip the program's name. "song --version" gives true, "-- --version" gives
    // false.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;  // what follows are file names
        if (std::strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

QAction* makeAction(QWidget* parent) {
    auto* action = new QAction(QStringLiteral("关于 Sonvaro"), parent);
    action->setObjectName(QStringLiteral("aboutAction"));
    action->setMenuRole(QAction::AboutRole);
    QObject::connect(action, &QAction::triggered, parent, [parent] {
        // On the heap because open() returns at once; WA_DeleteOnClose frees the box when it is
        // closed.
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("关于 Sonvaro"), text(),
                                    QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("aboutBox"));
        box->setTextFormat(Qt::RichText);
        box->setIconPixmap(QPixmap(QStringLiteral(":/assets/logo.png"))
                               .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    return action;
}

}  // namespace About
