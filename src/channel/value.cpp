/*
 * Gives Value one total order, an equality and a readable printed form. ValueLess::Compare
 * compares the variant indexes, then visits the left operand and hands both contents to
 * ContentCompare, which calls back into ValueLess::Compare for the elements of lists and maps, so
 * nested values are walked recursively. operator() and operator== both rest on that result, so map
 * keys and equality agree. Printing switches on kind() and recurses through operator<< for nested
 * items.
 */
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
    // For a negative number every bit but the sign is flipped, so a larger magnitude gives a
    // smaller key: -0.0 becomes -1, just below the 0 of 0.0.
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Three-way comparison, so that nested lists cost one pass per level (a "less" built from two
// "less" calls per element would double the work at every level of nesting).
int Compare(const Value& a, const Value& b) { return ValueLess::Compare(a, b); }

template <typename T>
int CompareScalar(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

struct ContentCompare {
    template <typename T>
    int operator()(const T& a, const T& b) const {
        if constexpr (std::is_same_v<T, std::monostate>) {
            return 0;
        } else if constexpr (std::is_same_v<T, double>) {
            return CompareScalar(DoubleKey(a), DoubleKey(b));
        } else if constexpr (std::is_same_v<T, ValueList>) {
            // The first differing element decides; when one list is a prefix of the other, the
            // shorter sorts first, so [1, 2] comes before [1, 2, 0] and after [1, 1, 9].
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
                if (int c = Compare(a[i], b[i])) return c;
            }
            return CompareScalar(a.size(), b.size());
        } else if constexpr (std::is_same_v<T, ValueMap>) {
            auto x = a.begin();
            auto y = b.begin();
            for (; x != a.end() && y != b.end(); ++x, ++y) {
                // Both maps iterate in ValueLess order, so walking them in step pairs the smallest
                // keys first; a key is compared before its value.
                if (int c = Compare(x->first, y->first)) return c;
                if (int c = Compare(x->second, y->second)) return c;
            }
            return CompareScalar(a.size(), b.size());
        } else {
            return CompareScalar(a, b);
        }
    }
};

void WriteQuoted(std::ostream& out, const std::string& text) {
    out << '"';
    // Read as unsigned, so UTF-8 bytes from 0x80 up are not negative and pass through; a line feed
    // becomes \x0a.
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

int ValueLess::Compare(const Value& a, const Value& b) {
    // Kinds are not converted: an Int32 5 sorts before an Int64 5 and is unequal to it.
    if (a.storage_.index() != b.storage_.index()) {
        return a.storage_.index() < b.storage_.index() ? -1 : 1;
    }
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            return ContentCompare()(left, *std::get_if<T>(&b.storage_));
        },
        a.storage_);
}

bool ValueLess::operator()(const Value& a, const Value& b) const { return Compare(a, b) < 0; }

bool operator==(const Value& a, const Value& b) { return ValueLess::Compare(a, b) == 0; }

std::ostream& operator<<(std::ostream& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: return out << "null";
    case Value::Kind::Bool: return out << (*value.GetIfBool() ? "true" : "false");
    case Value::Kind::Int32: return out << *value.GetIfInt32();
    case Value::Kind::Int64: return out << *value.GetIfInt64() << "i64";
    // Seventeen significant digits tell any two different finite doubles apart, so 0.1 prints as
    // 0.10000000000000001d.
    case Value::Kind::Double: return out << std::setprecision(17) << *value.GetIfDouble() << 'd';
    case Value::Kind::String: WriteQuoted(out, *value.GetIfString()); return out;
    case Value::Kind::Bytes: {
        out << "bytes[";
        const char* separator = "";
        for (auto byte : *value.GetIfBytes()) {
            // The int cast prints a number rather than a character, and setw holds for one output
            // only, so it is repeated; the bytes 3 and 255 give bytes[03 ff].
            out << separator << std::hex << std::setw(2) << std::setfill('0') << int(byte) << std::dec
                << std::setfill(' ');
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
