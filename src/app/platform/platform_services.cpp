#include "platform/platform_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#ifdef SONVARO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#ifdef SONVARO_HAVE_MULTIMEDIA
#include "platform/phone_audio_player.h"
#endif

#include <memory>

namespace platform {

namespace {

QDir writableLocation(QStandardPaths::StandardLocation location, const char* what) {
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) {
        throw ServiceError(std::string("this system has no ") + what);
    }
    return QDir(path);
}

void runProcessDirectly(const QString& program, const QStringList& arguments, Completion done) {
    // No shell: the arguments reach the program as given, whatever characters the path holds.
    auto* process = new QProcess();
#ifdef Q_OS_WIN
    // A bare name is looked up on PATH only: Windows would try the application's own folder and
    // the current folder first, where anyone who can write there could plant a program.
    QString executable = program;
    if (!program.contains(QLatin1Char('/')) && !program.contains(QLatin1Char('\\'))) {
        executable = QStandardPaths::findExecutable(program);
        if (executable.isEmpty()) {
            delete process;
            // Like a process that fails to start: the answer comes later, on the event loop.
            QMetaObject::invokeMethod(
                qApp,
                [done = std::move(done), program] {
                    done(QStringLiteral("%1 not found on PATH").arg(program));
                },
                Qt::QueuedConnection);
            return;
        }
    }
    process->setProgram(executable);
    process->setNativeArguments(windowsCommandLine(arguments));
#endif
    auto finish = std::make_shared<Completion>(std::move(done));
    QObject::connect(process, &QProcess::finished, process, [process, finish](int, QProcess::ExitStatus) {
        process->deleteLater();
        if (*finish) std::exchange(*finish, nullptr)(std::nullopt);
    });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, finish](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;  // later errors end in finished()
                         const QString message = process->errorString();
                         process->deleteLater();
                         if (*finish) std::exchange(*finish, nullptr)(message);
                     });
#ifdef Q_OS_WIN
    process->start();
#else
    process->start(program, arguments);
#endif
}

void showItemsOverDBus(const QStringList& fileUris, Completion done) {
#ifdef SONVARO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(QStringLiteral("no D-Bus session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << fileUris << QString();  // no startup notification id
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         QDBusPendingReply<> reply = *w;
                         if (reply.isError()) {
                             done(reply.error().message());
                         } else {
                             done(std::nullopt);
                         }
                     });
#else
    Q_UNUSED(fileUris);
    done(QStringLiteral("no file manager service on this system"));
#endif
}

}  // namespace

QString windowsCommandLine(const QStringList& arguments) {
    QStringList parts;
    for (const QString& argument : arguments) {
        const bool needsQuotes = argument.isEmpty() || argument.contains(QLatin1Char(' ')) ||
                                 argument.contains(QLatin1Char('\t')) || argument.contains(QLatin1Char('"'));
        if (!needsQuotes) {
            parts << argument;
            continue;
        }
        // "/switch," stays outside the quotes: explorer.exe splits its command line at commas
        // outside quotes and takes the rest as the path.
        qsizetype start = 0;
        if (argument.startsWith(QLatin1Char('/'))) {
            const qsizetype comma = argument.indexOf(QLatin1Char(','));
            bool plainSwitch = comma > 1;
            for (qsizetype i = 1; plainSwitch && i < comma; ++i) {
                plainSwitch = argument[i].isLetter();
            }
            if (plainSwitch) start = comma + 1;
        }
        QString quoted = argument.left(start) + QLatin1Char('"');
        qsizetype backslashes = 0;
        for (qsizetype i = start; i < argument.size(); ++i) {
            const QChar c = argument[i];
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            // Backslashes count only before a quote: double them there, and escape the quote.
            if (c == QLatin1Char('"')) {
                quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
                quoted += c;
            } else {
                quoted += QString(backslashes, QLatin1Char('\\'));
                quoted += c;
            }
            backslashes = 0;
        }
        quoted += QString(backslashes * 2, QLatin1Char('\\'));  // before the closing quote
        quoted += QLatin1Char('"');
        parts << quoted;
    }
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> compiledOperatingSystemName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_ANDROID)
    return QStringLiteral("android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("ios");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return std::nullopt;
#endif
}

Services defaultServices() {
    Services s;
    s.operatingSystemName = [] { return compiledOperatingSystemName(); };
    s.temporaryDirectory = [] {
#if defined(Q_OS_WIN)
        // Per-user on Windows already (%TEMP% under the user's profile).
        return QDir(QDir::tempPath());
#else
        // The shared /tmp would let another user plant or read output.mid: use the
        // user's own cache folder for Sonvaro instead.
        return writableLocation(QStandardPaths::CacheLocation, "cache folder");
#endif
    };
    s.applicationDocumentsDirectory = [] {
        return writableLocation(QStandardPaths::DocumentsLocation, "documents folder");
    };
    s.externalStorageDirectory = []() -> std::optional<QDir> {
        return std::nullopt;  // desktops have no external storage directory
    };
    s.applicationSupportDirectory = [] {
        return writableLocation(QStandardPaths::AppDataLocation, "application data folder");
    };
    s.runProcess = runProcessDirectly;
    s.fileManagerShowItems = showItemsOverDBus;
    s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    s.shareFileOnPhone = [](const QString&, Completion done) {
        done(QStringLiteral("this build has no phone share sheet"));
    };
#ifdef SONVARO_HAVE_MULTIMEDIA
    s.playLocalFileOnPhone = [](const QString& path, PlaybackFailed failed) {
        PhoneAudioPlayer::instance().play(path, std::move(failed));
    };
#else
    s.playLocalFileOnPhone = [](const QString&, PlaybackFailed) {
        throw ServiceError("this build has no phone audio player");
    };
#endif
    return s;
}

}  // namespace platform
