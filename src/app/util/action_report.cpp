/*
 * Reports how a user's action ended. guarded() runs the action and turns an exception into
 * failure(), which writes the detail to the console and passes the user's text to the fault
 * callback, or to the toast if there is none.
 */
#include "util/action_report.h"

#include <exception>

#include "util/console.h"

void ActionReport::toast(const QString& text) const {
    if (toast_) toast_(text);
}

void ActionReport::failure(const QString& prefix, const QString& userText,
                           const QString& consoleDetail) const {
    Console::line(prefix + QLatin1Char(' ') + consoleDetail);
    const QString text = prefix + QStringLiteral("：") + userText;
    if (fault_) {
        fault_(text);
    } else {
        toast(text);
    }
}

void ActionReport::guarded(const QString& prefix, const std::function<void()>& action) const {
    // Declared before the try block, so its destructor runs after the handlers and also flushes
    // the line failure() wrote.
    struct FlushAtEnd {
        ~FlushAtEnd() {
            try {
                Console::flush();
            } catch (...) {
                // A console that cannot take its lines must not end the action with an exception.
            }
        }
    } flushAtEnd;
    try {
        action();
    } catch (const std::exception& error) {
        failure(prefix, QString::fromStdString(error.what()));
    } catch (...) {
        failure(prefix, QStringLiteral("未知错误"));
    }
}
