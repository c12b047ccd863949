#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>

// The operating-system services the application calls, each behind one replaceable function so
// that a test can stand in for the failing, the empty or the foreign-platform answer. The defaults
// (defaultServices()) call the real thing: QStandardPaths, QProcess, D-Bus, QDesktopServices.
// Everything here runs on the UI thread; completions are delivered on it too.
namespace platform {

// A service that cannot answer (no such directory, no file manager, ...).
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// nullopt on success, else what went wrong, in words a user can read.
using Completion = std::function<void(std::optional<QString> error)>;
// A playback that cannot go on: the player's word for why ("missing-file", "unreadable-file",
// "not-midi", "no-audio-output", ...) and its own technical message.
using PlaybackFailed = std::function<void(const QString& reason, const QString& message)>;

struct Services {
    // Lower-case operating-system name, or nullopt when the platform has none to give.
    // May throw.
    std::function<std::optional<QString>()> operatingSystemName;

    // Directory provider. Each throws ServiceError when the platform has no such directory;
    // externalStorageDirectory answers nullopt where the platform reports none (desktops).
    std::function<QDir()> temporaryDirectory;
    std::function<QDir()> applicationDocumentsDirectory;
    std::function<std::optional<QDir>()> externalStorageDirectory;
    std::function<QDir()> applicationSupportDirectory;

    // Starts `program` with `arguments` directly (never through a command shell); `done` runs
    // once the process has ended, or with the error when it could not be started.
    std::function<void(const QString& program, const QStringList& arguments, Completion done)> runProcess;

    // The desktop stand-in for the share sheet: show the file in the file manager.
    // On Linux: org.freedesktop.FileManager1.ShowItems over the session bus ...
    std::function<void(const QStringList& fileUris, Completion done)> fileManagerShowItems;
    // ... and, when no file manager answers, open the folder with the desktop's handler.
    std::function<bool(const QUrl& url)> openUrl;

    // A phone's share sheet, offering one file; `done` learns the outcome. No build made here
    // has one (phones cannot be built on these machines): the default answers an error at once.
    std::function<void(const QString& path, Completion done)> shareFileOnPhone;

    // The phone audio player: plays a local file, replacing the playback in progress; `failed`
    // runs later, on the UI thread, when the file cannot be played. Built over Qt Multimedia
    // where the build has it (phones, and Linux so that it is tested); elsewhere it throws.
    std::function<void(const QString& path, PlaybackFailed failed)> playLocalFileOnPhone;
};

// The command line (after the program) that hands `arguments` to a Windows program: each
// argument reads back unchanged through the C run time's rules (CommandLineToArgvW), and an
// argument that begins with a switch and a comma (/select,C:\My files\a.mid) keeps the
// switch outside the quotes (/select,"C:\My files\a.mid"), the form explorer.exe parses.
QString windowsCommandLine(const QStringList& arguments);

// The name this build was compiled for ("windows", "linux", "macos", "android", "ios").
std::optional<QString> compiledOperatingSystemName();

// The real services. The application keeps its own copy in its AppContext; a test changes
// members of its own copy.
Services defaultServices();

}  // namespace platform
