// A real application process for the console test: opens the editor with its cache folder in
// argv[1], presses "转换" once and then stays open, writing nothing more, until it is killed. Its
// standard output is whatever the test gave it (a pipe).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

#include "shell/MyApp.h"
#include "platform/app_context.h"
#include "widgets/navigator.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CACHE_FOLDER\n", argv[0]);
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    const QString cache = QString::fromLocal8Bit(argv[1]);
    AppContext context;
    context.services.temporaryDirectory = [cache] { return QDir(cache); };
    context.services.applicationSupportDirectory = [cache] {
        return QDir(cache + QStringLiteral("/support"));
    };
    context.config.platform = QStringLiteral("linux");

    MyApp root(context);
    root.resize(480, 820);
    root.navigator()->pushNamedAndRemoveAll(QStringLiteral("CodeEditWidget"));
    root.show();
    QElapsedTimer waited;
    waited.start();
    while (!(context.config.cacheDir && QFile::exists(cache + QStringLiteral("/example.mid")))) {
        if (waited.elapsed() > 20000) {
            std::fprintf(stderr, "the cache folder was never prepared\n");
            return 1;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("转换")) button->click();
    }
    return application.exec();  // killed by the test
}
