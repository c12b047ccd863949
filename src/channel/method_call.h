// One method call: a method name and exactly one argument value (null when there is none).
#pragma once

#include <string>
#include <utility>

#include "channel/value.h"

namespace sonvaro::channel {

class MethodCall {
public:
    MethodCall(std::string name, Value arguments)
        : name_(std::move(name)), arguments_(std::move(arguments)) {}

    const std::string& method_name() const { return name_; }
    const Value& arguments() const { return arguments_; }

private:
    std::string name_;
    Value arguments_;
};

}  // namespace sonvaro::channel
