/*
 * Sets the process up and runs its event loop, in an order that matters. The version question is
 * answered before QApplication exists, so it needs no display. The context gets its start file and
 * platform before MyApp is built on it and, being declared earlier, outlives the window.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>

#include "shell/MyApp.h"
#include "shell/window_place.h"
#include "platform/app_context.h"
#include "shell/startup.h"
#include "file/start_file.h"
#include "play/desktop_host.h"
#include "shell/about.h"
#include "util/console.h"
#include "util/qt_translation.h"
#include "util/termination_signals.h"

int main(int argc, char* argv[]) {
    const Console::StartingConsole console;  // before the first line is written
    if (About::asksForVersion(argc, argv)) {
        Console::line(About::versionLine());
        return 0;
    }
    QApplication application(argc, argv);
    QtTranslation::useChineseFormats();  // before anything asks Qt for the system locale
    QApplication::setApplicationName(QStringLiteral("Sonvaro"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    AppContext context;
    // `sonvaro [FILE]`: --help and unknown options print their text and end the process.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sonvaro: melodies in numbered musical notation, as MIDI files"));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A score file to open at start, instead of the default score."),
        QStringLiteral("[FILE]"));
    parser.process(application);
    context.startFile = startFileFrom(parser.positionalArguments());

    detectPlatform(context);

    TerminationSignals::install();
    MyApp root(context);
    // The fixed size serves only when no earlier place could be restored; both happen before
    // show(), so the window does not jump.
    if (!WindowPlace::restore(root)) root.resize(480, 820);
    WindowPlace::keep(root);
    root.show();
    // Declared after root, so it is destroyed first and its pointer to the window stays valid
    // throughout.
    DesktopHost host(&root);
    return application.exec();
}
