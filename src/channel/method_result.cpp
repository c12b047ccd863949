/*
 * Lets a call be answered once and passes that answer to a subclass. Success, Error and
 * NotImplemented share answered_: the first to run sets it and calls its Internal hook, and later
 * ones return early. MethodResultFunctions fills in the hooks with stored callbacks.
 */
#include "channel/method_result.h"

namespace sonvaro::channel {

MethodResult::MethodResult() = default;
MethodResult::~MethodResult() = default;

void MethodResult::Success(const Value& value) {
    if (answered_) return;
    // Set before the hook runs, so a hook that answers again through the same handle is ignored.
    answered_ = true;
    SuccessInternal(value);
}

void MethodResult::Error(const std::string& code, const std::string& message, const Value* details) {
    if (answered_) return;
    answered_ = true;
    ErrorInternal(code, message, details);
}

void MethodResult::NotImplemented() {
    if (answered_) return;
    answered_ = true;
    NotImplementedInternal();
}

MethodResultFunctions::MethodResultFunctions(SuccessHandler on_success, ErrorHandler on_error,
                                             NotImplementedHandler on_not_implemented)
    : on_success_(std::move(on_success)), on_error_(std::move(on_error)),
      on_not_implemented_(std::move(on_not_implemented)) {}

MethodResultFunctions::~MethodResultFunctions() = default;

void MethodResultFunctions::SuccessInternal(const Value& value) {
    // Invoking an empty std::function throws std::bad_function_call, hence the test.
    if (on_success_) on_success_(value);
}

void MethodResultFunctions::ErrorInternal(const std::string& code, const std::string& message,
                                          const Value* details) {
    if (on_error_) on_error_(code, message, details);
}

void MethodResultFunctions::NotImplementedInternal() {
    if (on_not_implemented_) on_not_implemented_();
}

}  // namespace sonvaro::channel
