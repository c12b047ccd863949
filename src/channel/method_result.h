// The reply handle of one method call.
//
// Ownership: whoever holds the std::unique_ptr<MethodResult> owns the right to answer. It answers at
// most once: the first of Success / Error / NotImplemented is delivered, later ones are ignored.
// Destroying the handle unanswered leaves the call without a reply (the caller never hears back).
// Threading: use it on the host's UI thread, the thread that delivered the call.
#pragma once

#include <functional>
#include <string>

#include "channel/channel_export.h"
#include "channel/value.h"

namespace sonvaro::channel {

class SONVARO_CHANNEL_API MethodResult {
public:
    MethodResult();
    virtual ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void Success(const Value& value = Value());
    void Error(const std::string& code, const std::string& message = std::string(),
               const Value* details = nullptr);
    void NotImplemented();

    bool answered() const { return answered_; }

protected:
    virtual void SuccessInternal(const Value& value) = 0;
    virtual void ErrorInternal(const std::string& code, const std::string& message, const Value* details) = 0;
    virtual void NotImplementedInternal() = 0;

private:
    bool answered_ = false;
};

// A reply handle that forwards each answer to a callback; an empty callback drops that answer.
class SONVARO_CHANNEL_API MethodResultFunctions : public MethodResult {
public:
    using SuccessHandler = std::function<void(const Value& value)>;
    using ErrorHandler =
        std::function<void(const std::string& code, const std::string& message, const Value* details)>;
    using NotImplementedHandler = std::function<void()>;

    MethodResultFunctions(SuccessHandler on_success, ErrorHandler on_error,
                          NotImplementedHandler on_not_implemented);
    ~MethodResultFunctions() override;

protected:
    void SuccessInternal(const Value& value) override;
    void ErrorInternal(const std::string& code, const std::string& message, const Value* details) override;
    void NotImplementedInternal() override;

private:
    SuccessHandler on_success_;
    ErrorHandler on_error_;
    NotImplementedHandler on_not_implemented_;
};

}  // namespace sonvaro::channel
