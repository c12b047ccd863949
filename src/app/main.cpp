#include <QApplication>
#include <QStyleFactory>

#include "MyApp.h"
#include "Startup.h"
#include "document/ScoreFileActions.h"
#include "host/DesktopHost.h"
#include "util/Console.h"

int main(int argc, char* argv[]) {
    const Console::StartingConsole console;  // before the first line is written
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvaro"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ScoreFileActions::applyCommandLine(QApplication::arguments());

    detectPlatform();

    MyApp root;
    root.resize(480, 820);
    root.show();
    DesktopHost host(&root);
    return application.exec();
}
