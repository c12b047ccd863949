#include "edit/share_action.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include "platform/app_context.h"
#include "util/console.h"
#include "messages/user_messages.h"

namespace {
const QString kFailure = QStringLiteral("分享失败");

bool onPhone(const QString& platform) {
    return platform == QLatin1String("android") || platform == QLatin1String("ios");
}
}  // namespace

ShareAction::ShareAction(AppContext& context, ActionReport report, QObject* parent)
    : QObject(parent), context_(context), report_(std::move(report)) {}

void ShareAction::share(const QString& path) {
    Console::line(QStringLiteral("分享 ") + path);
    if (context_.config.platform == QLatin1String("windows")) {
        win_shareFile(path);
    } else {
        shareSheet(path);
    }
}

void ShareAction::failed(const QString& userText, const QString& consoleDetail) {
    report_.failure(kFailure, userText, consoleDetail);
}

// Shows the file selected in the Windows file manager. explorer.exe is started directly, with
// the path as part of one argument: no shell ever reads it.
void ShareAction::win_shareFile(const QString& path) {
    QString nativePath = path;
    nativePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QPointer<ShareAction> self(this);
    context_.services.runProcess(QStringLiteral("explorer.exe"), {QStringLiteral("/select,") + nativePath},
                                 [self, nativePath](std::optional<QString> error) {
                                     if (error && self)
                                         self->failed(UserMessages::noFileManager(nativePath), *error);
                                 });
}

// The desktop's stand-in for a share sheet: reveal the file in the file manager, or at least
// open its folder.
void ShareAction::shareSheet(const QString& path) {
    if (onPhone(context_.config.platform)) {
        shareOnPhone(path);
        return;
    }
    const QUrl file = QUrl::fromLocalFile(path);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QPointer<ShareAction> self(this);
    const QString nativePath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    context_.services.fileManagerShowItems(
        {file.toString(QUrl::FullyEncoded)}, [self, folder, nativePath](std::optional<QString> error) {
            if (!error || !self) return;
            if (!self->context_.services.openUrl(folder)) {
                // The user can still find the file: the message gives its full path.
                self->failed(UserMessages::noFileManager(nativePath),
                             QStringLiteral("无法打开文件管理器（%1）").arg(*error));
                return;
            }
            // The folder was handed on, but whether anything shows it is not known (the
            // desktop's opener answers before it has found a program): the path is said too.
            Console::line(QStringLiteral("分享：文件管理器没有回应（%1），改为打开文件夹").arg(*error));
            self->report_.toast(UserMessages::folderOpened(nativePath));
        });
}

// A phone's share sheet, offering the file; a build without one says so, with the file's path.
void ShareAction::shareOnPhone(const QString& path) {
    QPointer<ShareAction> self(this);
    const QString nativePath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    context_.services.shareFileOnPhone(path, [self, nativePath](std::optional<QString> error) {
        if (error && self) self->failed(UserMessages::noShareSheet(nativePath), *error);
    });
}
