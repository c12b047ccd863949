// The closed set of values that travel on a method channel.
//
// A Value is a plain value: copying it copies the whole tree, nothing is shared between the two
// sides of a channel. Not thread-safe beyond what std::vector and std::map promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel/channel_export.h"

namespace sonvaro::channel {

class Value;

// Strict total order over values: first by kind (in the order of Value::Kind), then by content.
// Doubles are ordered bit-exactly (-0.0 before 0.0, NaN is a key like any other), so any decoded
// map can be held without losing entries.
struct SONVARO_CHANNEL_API ValueLess {
    bool operator()(const Value& a, const Value& b) const;
    static int Compare(const Value& a, const Value& b);  // <0, 0, >0
};

using ValueList = std::vector<Value>;
using ValueMap = std::map<Value, Value, ValueLess>;
using ValueBytes = std::vector<std::uint8_t>;

class SONVARO_CHANNEL_API Value {
public:
    // The kinds, in the order of the variant below (and of ValueLess).
    enum class Kind : std::uint8_t { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };

    Value() = default;  // null
    explicit Value(bool value) : storage_(value) {}
    explicit Value(std::int32_t value) : storage_(value) {}
    explicit Value(std::int64_t value) : storage_(value) {}
    explicit Value(double value) : storage_(value) {}
    explicit Value(std::string value) : storage_(std::move(value)) {}  // UTF-8 text
    explicit Value(std::string_view value) : storage_(std::string(value)) {}
    explicit Value(const char* value) : storage_(std::string(value)) {}  // text, never a bool
    explicit Value(ValueBytes value) : storage_(std::move(value)) {}
    explicit Value(ValueList value) : storage_(std::move(value)) {}
    explicit Value(ValueMap value) : storage_(std::move(value)) {}
    // Any other pointer would silently become a bool.
    template <typename T>
    Value(const T*) = delete;
    Value(std::nullptr_t) = delete;

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool IsNull() const { return kind() == Kind::Null; }

    const bool* GetIfBool() const { return std::get_if<bool>(&storage_); }
    const std::int32_t* GetIfInt32() const { return std::get_if<std::int32_t>(&storage_); }
    const std::int64_t* GetIfInt64() const { return std::get_if<std::int64_t>(&storage_); }
    const double* GetIfDouble() const { return std::get_if<double>(&storage_); }
    const std::string* GetIfString() const { return std::get_if<std::string>(&storage_); }
    const ValueBytes* GetIfBytes() const { return std::get_if<ValueBytes>(&storage_); }
    const ValueList* GetIfList() const { return std::get_if<ValueList>(&storage_); }
    const ValueMap* GetIfMap() const { return std::get_if<ValueMap>(&storage_); }

    // Same kind and same content; doubles compare bit-exactly, consistent with ValueLess.
    friend SONVARO_CHANNEL_API bool operator==(const Value& a, const Value& b);

private:
    friend struct ValueLess;
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, ValueBytes, ValueList,
                 ValueMap>
        storage_;
};

// Readable form for test failures and logs, e.g. {"path": "a b.mid"}, [1, 2i64], bytes[3].
SONVARO_CHANNEL_API std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace sonvaro::channel
