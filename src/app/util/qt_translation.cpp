#include "util/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "util/console.h"

namespace QtTranslation {

namespace {
QString& loaded() {
    static QString file;
    return file;
}
}  // namespace

void useChineseFormats() {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QByteArray all = qgetenv("LC_ALL");
    if (!all.isEmpty() && !all.startsWith("zh")) {
        // LC_ALL would hide LC_TIME: its setting goes on as LANG, the weakest, for the rest.
        qputenv("LANG", all);
        qunsetenv("LC_ALL");
    }
    if (!qgetenv("LC_ALL").startsWith("zh")) {
        // Dates from LC_TIME; the rest of Qt's system locale (its name, "字节") from LC_MESSAGES.
        // The C library read its own categories when the application started and keeps them.
        qputenv("LC_TIME", "zh_CN.UTF-8");
        qputenv("LC_MESSAGES", "zh_CN.UTF-8");
    }
}

bool install() {
    useChineseFormats();
    static bool tried = false;
    if (tried) return !loaded().isEmpty();
    tried = true;
    const QString name = QStringLiteral("qtbase_zh_CN");
    const QStringList folders{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        if (translator->load(name, folder)) {
            QCoreApplication::installTranslator(translator);
            loaded() = translator->filePath();
            return true;
        }
    }
    delete translator;
    Console::line(QStringLiteral("Qt 中文翻译未加载 ") + name + QStringLiteral(".qm not found in ") +
                  folders.join(QStringLiteral(", ")));
    return false;
}

QString loadedFile() { return loaded(); }

}  // namespace QtTranslation
