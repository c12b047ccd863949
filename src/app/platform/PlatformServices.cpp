/*
 * Builds the table of operating-system services from plain functions and lambdas, and keeps one
 * shared copy of it for the whole process. Directory lookups answer at once or throw ServiceError.
 * Launching a program and asking the file manager to show files report through a Completion
 * instead, which gets nullopt on success or an error text.
 */
#include "platform/PlatformServices.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#ifdef SONVARO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <memory>

namespace platform {

namespace {

// QStandardPaths signals "no such location" with an empty string; it is turned into an exception
// here because QDir("") would mean the current directory. `what` ends the message, as in "this
// system has no cache folder".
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
    // Both handlers below share this one callback. Whichever fires first swaps it for null before
    // calling it, so `done` runs at most once, and an empty `done` is skipped.
    auto finish = std::make_shared<Completion>(std::move(done));
    // The exit code is ignored: a program that ran and returned 1 still reports nullopt. The
    // process is its own connection context and has no parent, so deleteLater() is what frees it,
    // once its signal has returned.
    QObject::connect(process, &QProcess::finished, process, [process, finish](int, QProcess::ExitStatus) {
        process->deleteLater();
        if (*finish) std::exchange(*finish, nullptr)(std::nullopt);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;  // later errors end in finished()
        const QString message = process->errorString();
        process->deleteLater();
        if (*finish) std::exchange(*finish, nullptr)(message);
    });
    process->start(program, arguments);
}

// Needs a non-empty `done`. Without a session bus, or in a build without D-Bus, `done` runs before
// this function returns; otherwise it runs from the event loop.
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
    // The call does not block the UI thread; with no reply within 5000 ms the watcher finishes
    // with an error, which reaches `done` as its message.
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

std::optional<QString> compiledOperatingSystemName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_ANDROID)
    // Tested before Linux because Qt defines Q_OS_LINUX on Android too.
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
    s.playLocalFileOnPhone = [](const QString&) {
        throw ServiceError("this build has no phone audio player");
    };
    return s;
}

// Built on the first call and then kept, so a member replaced through this reference stays
// replaced for every later caller.
Services& services() {
    static Services live = defaultServices();
    return live;
}

}  // namespace platform
