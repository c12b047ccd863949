// A reply handle for tests that records what it was answered, and the record it writes into.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "channel/method_result.h"
#include "channel/value.h"

namespace sonvaro::channel::testing {

struct Reply {
    enum class Kind { None, Success, Error, NotImplemented };
    Kind kind = Kind::None;
    int count = 0;  // how many answers arrived (the handle promises at most one)
    Value value;    // success value, or error details
    bool hasDetails = false;
    std::string code;
    std::string message;
};

inline std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    static const char* const names[] = {"none", "success", "error", "not implemented"};
    out << names[static_cast<int>(reply.kind)] << " x" << reply.count;
    if (reply.kind == Reply::Kind::Success) out << " " << reply.value;
    if (reply.kind == Reply::Kind::Error) {
        out << " " << reply.code << ": " << reply.message;
        if (reply.hasDetails) out << " " << reply.value;
    }
    return out;
}

// The record is shared, so it outlives the handle (which the code under test may drop or keep).
inline std::unique_ptr<MethodResult> RecordInto(std::shared_ptr<Reply> reply) {
    return std::make_unique<MethodResultFunctions>(
        [reply](const Value& value) {
            ++reply->count;
            reply->kind = Reply::Kind::Success;
            reply->value = value;
        },
        [reply](const std::string& code, const std::string& message, const Value* details) {
            ++reply->count;
            reply->kind = Reply::Kind::Error;
            reply->code = code;
            reply->message = message;
            reply->hasDetails = details != nullptr;
            reply->value = details ? *details : Value();
        },
        [reply] {
            ++reply->count;
            reply->kind = Reply::Kind::NotImplemented;
        });
}

}  // namespace sonvaro::channel::testing
