#include <QApplication>
#include <QStyleFactory>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

#include "MyApp.h"
#include "Startup.h"
#include "host/DesktopHost.h"

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // A windowed program: its console lines go to the console it was started from, if any.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    SetConsoleOutputCP(CP_UTF8);  // the lines are UTF-8, many of them Chinese
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvaro"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    detectPlatform();

    MyApp root;
    root.resize(480, 820);
    root.show();
    DesktopHost host(&root);
    return application.exec();
}
