#pragma once

#include <QObject>
#include <QString>

#include "util/action_report.h"

struct AppContext;

// Hands a produced file to the operating system so that the user can pass it on: on "windows"
// the file manager with the file selected (explorer.exe started directly, the path inside one
// argument, no shell), on phones the share sheet, on other desktops the file manager over D-Bus,
// falling back to opening the file's folder. Returns at once; a failure is told later, with the
// file's full path so that the user can still find it.
class ShareAction : public QObject {
    Q_OBJECT

public:
    ShareAction(AppContext& context, ActionReport report, QObject* parent = nullptr);

    void share(const QString& path);
    void win_shareFile(const QString& path);

private:
    void shareSheet(const QString& path);
    void shareOnPhone(const QString& path);
    void failed(const QString& userText, const QString& consoleDetail);

    AppContext& context_;
    ActionReport report_;
};
