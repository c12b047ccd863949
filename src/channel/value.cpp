#include "channel/value.h"

#include <algorithm>
#include <bit>
#include <iomanip>

namespace sonvaro::channel {
namespace {

// Bit-exact order for doubles: the IEEE 754 "totalOrder" trick maps the bits onto signed integers
// whose order matches the numbers' order, and every NaN payload gets a place of its own.
std::int64_t DoubleKey(double value) {
    const auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct ContentLess {
    template <typename T>
    bool operator()(const T& a, const T& b) const {
        if constexpr (std::is_same_v<T, std::monostate>) {
            return false;
        } else if constexpr (std::is_same_v<T, double>) {
            return DoubleKey(a) < DoubleKey(b);
        } else if constexpr (std::is_same_v<T, ValueList>) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), ValueLess());
        } else if constexpr (std::is_same_v<T, ValueMap>) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
                    ValueLess less;
                    if (less(x.first, y.first)) return true;
                    if (less(y.first, x.first)) return false;
                    return less(x.second, y.second);
                });
        } else {
            return a < b;
        }
    }
};

void WriteQuoted(std::ostream& out, const std::string& text) {
    out << '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c < 0x20 || c == 0x7f) {
            out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int(c) << std::dec
                << std::setfill(' ');
        } else {
            out << c;
        }
    }
    out << '"';
}

}  // namespace

bool ValueLess::operator()(const Value& a, const Value& b) const {
    if (a.storage_.index() != b.storage_.index()) return a.storage_.index() < b.storage_.index();
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            return ContentLess()(left, *std::get_if<T>(&b.storage_));
        },
        a.storage_);
}

bool operator==(const Value& a, const Value& b) {
    ValueLess less;
    return !less(a, b) && !less(b, a);
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return out << "null";
    case Value::Kind::Bool:
        return out << (*value.GetIfBool() ? "true" : "false");
    case Value::Kind::Int32:
        return out << *value.GetIfInt32();
    case Value::Kind::Int64:
        return out << *value.GetIfInt64() << "i64";
    case Value::Kind::Double:
        return out << std::setprecision(17) << *value.GetIfDouble() << 'd';
    case Value::Kind::String:
        WriteQuoted(out, *value.GetIfString());
        return out;
    case Value::Kind::Bytes: {
        out << "bytes[";
        const char* separator = "";
        for (auto byte : *value.GetIfBytes()) {
            out << separator << std::hex << std::setw(2) << std::setfill('0') << int(byte)
                << std::dec << std::setfill(' ');
            separator = " ";
        }
        return out << ']';
    }
    case Value::Kind::List: {
        out << '[';
        const char* separator = "";
        for (const auto& item : *value.GetIfList()) {
            out << separator << item;
            separator = ", ";
        }
        return out << ']';
    }
    case Value::Kind::Map: {
        out << '{';
        const char* separator = "";
        for (const auto& [key, item] : *value.GetIfMap()) {
            out << separator << key << ": " << item;
            separator = ", ";
        }
        return out << '}';
    }
    }
    return out;
}

}  // namespace sonvaro::channel
