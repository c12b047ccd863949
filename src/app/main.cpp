#include <QApplication>
#include <QStyleFactory>

#include "shell/MyApp.h"
#include "platform/app_context.h"
#include "shell/startup.h"
#include "file/score_file_actions.h"
#include "play/desktop_host.h"
#include "shell/about.h"
#include "util/console.h"
#include "util/termination_signals.h"

int main(int argc, char* argv[]) {
    const Console::StartingConsole console;  // before the first line is written
    if (About::asksForVersion(argc, argv)) {
        Console::line(About::versionLine());
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvaro"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    AppContext context;
    context.startFile = ScoreFileActions::startFileFrom(QApplication::arguments());

    detectPlatform(context);

    TerminationSignals::install();
    MyApp root(context);
    root.resize(480, 820);
    root.show();
    DesktopHost host(&root);
    return application.exec();
}
