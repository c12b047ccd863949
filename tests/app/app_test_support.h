#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <sstream>
#include <string>

#include "platform/app_context.h"
#include "util/console.h"
#include "widgets/toast_overlay.h"

// Reads back the console lines written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() { Console::setStream(&buffer_); }
    ~ConsoleCapture() { Console::setStream(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QStringList lines() const {
        QStringList result = QString::fromStdString(buffer_.str()).split(QLatin1Char('\n'));
        if (!result.isEmpty() && result.last().isEmpty()) result.removeLast();
        return result;
    }
    bool has(const QString& line) const { return lines().contains(line); }
    int indexStartingWith(const QString& prefix) const {
        const QStringList all = lines();
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].startsWith(prefix)) return i;
        }
        return -1;
    }
    void clear() { buffer_.str({}); }

private:
    std::ostringstream buffer_;
};

// A fresh application context for one test: the real services, the platform "linux", no
// folders yet, no start file. Each test makes its own, so nothing carries over between tests.
inline std::unique_ptr<AppContext> freshContext() {
    auto context = std::make_unique<AppContext>();
    context->config.platform = QStringLiteral("linux");
    return context;
}

// Points the context's temporary (cache) and per-user data folders at a test's own folders.
inline void useFolders(AppContext& context, const QString& cache, const QString& support) {
    context.services.temporaryDirectory = [cache] { return QDir(cache); };
    context.services.applicationSupportDirectory = [support] { return QDir(support); };
}

inline QAbstractButton* buttonLabelled(const QWidget* root, const QString& label) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->text() == label && button->isVisibleTo(root->window())) return button;
    }
    return nullptr;
}

inline QStringList toastTexts(const QWidget* root) {
    QStringList texts;
    if (ToastOverlay* overlay = ToastOverlay::of(root)) {
        for (Toast* toast : overlay->toasts()) texts << toast->text();
    }
    return texts;
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
