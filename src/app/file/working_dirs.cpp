/*
 * Prepares the two folders the editor works in and puts the example file into one of them. The
 * body of initDirs() runs inside report.guarded(): it records both folders in the shared config,
 * creates the missing ones, then copies the example from the built-in resources through
 * writeToFile(). The copy comes last because its target lies in config.cacheDir.
 */
#include "file/working_dirs.h"

#include <QFile>

#include <span>
#include <stdexcept>

#include "platform/app_context.h"
#include "io/output_file.h"
#include "util/action_report.h"
#include "util/console.h"
#include "util/file_system_path.h"

// The packaged assets, wherever the editor is built (a test may build it without the root).
static void initAssets() { Q_INIT_RESOURCE(resources); }

namespace {
QString describe(const QDir& dir) { return QStringLiteral("Directory: '%1'").arg(dir.path()); }
}  // namespace

namespace WorkingDirs {

void initDirs(AppContext& context, const ActionReport& report) {
    const QString failure = QStringLiteral("工作目录准备失败");
    report.guarded(failure, [&] {
        platform::Services& os = context.services;
        BaseConfig& config = context.config;
        const QDir cacheDir = os.temporaryDirectory();
        Console::line(QStringLiteral("externalCacheDirectories ") + describe(cacheDir));
        config.cacheDir = cacheDir;

#if defined(Q_OS_WIN) || defined(Q_OS_IOS)
        config.docDir = os.applicationDocumentsDirectory();
#else
        // Without an external storage folder the application's support folder takes its place, so
        // docDir is set either way.
        const std::optional<QDir> external = os.externalStorageDirectory();
        config.docDir = external ? *external : os.applicationSupportDirectory();
#endif
        Console::line(QStringLiteral("docDir ") + describe(*config.docDir));

        for (const QDir& dir : {*config.cacheDir, *config.docDir}) {
            // A folder that already exists keeps the permissions it has; only one made here is
            // narrowed to its owner.
            if (dir.exists()) continue;
            // Private to the user: nobody else may plant or read what we write there.
            // A folder that cannot be made is told, and the rest goes on.
            if (!QDir().mkpath(dir.path()) ||
                !QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner)) {
                report.failure(failure, QStringLiteral("无法创建 ") + QDir::toNativeSeparators(dir.path()));
            }
        }

        // The resources must be registered before a ":/" path is opened. Q_INIT_RESOURCE does not
        // work inside a namespace, hence the function at file scope.
        initAssets();
        QFile asset(QStringLiteral(":/assets/example.mid"));
        if (!asset.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the example asset assets/example.mid is missing");
        }
        const QByteArray bytes = asset.readAll();
        writeToFile(QByteArrayView(bytes), config.cacheDir->path() + QStringLiteral("/example.mid"));
    });
}

void writeToFile(QByteArrayView data, const QString& path) {
    // The view holds char and the writer takes unsigned bytes; this looks at the same memory
    // without copying it.
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
    sonvaro::writeFileAtomically(toFileSystemPath(path),
                                 std::span<const std::uint8_t>(first, static_cast<std::size_t>(data.size())));
}

}  // namespace WorkingDirs
