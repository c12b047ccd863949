#pragma once

#include <QString>

#include <functional>

// How a user's action tells its outcome: a toast for the user (Chinese) and, on failure, a
// console line with the technical detail and the fault told through `fault` (a message that
// waits until read), or as a toast when there is none. An action run through guarded() never lets an
// exception into Qt's event loop, and whatever it wrote to the console is out when it returns.
class ActionReport {
public:
    using Toast = std::function<void(const QString& text)>;

    explicit ActionReport(Toast toast = {}, Toast fault = {})
        : toast_(std::move(toast)), fault_(std::move(fault)) {}

    void toast(const QString& text) const;
    // Console "<prefix> <consoleDetail>", the fault "<prefix>：<userText>".
    void failure(const QString& prefix, const QString& userText, const QString& consoleDetail) const;
    void failure(const QString& prefix, const QString& detail) const { failure(prefix, detail, detail); }
    // Runs `action`; an exception ends in failure(prefix, what()).
    void guarded(const QString& prefix, const std::function<void()>& action) const;

private:
    Toast toast_;
    Toast fault_;
};
