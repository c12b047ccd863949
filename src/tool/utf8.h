#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sonvaro {

class Utf8Error : public std::runtime_error {
public:
    Utf8Error(std::size_t offset, const std::string& what) : std::runtime_error(what), offset_(offset) {}
    std::size_t offset() const { return offset_; }  // byte offset of the first bad byte

private:
    std::size_t offset_;
};

// Strict UTF-8 to UTF-16: overlong forms, surrogates, values above U+10FFFF, stray
// continuation bytes and truncated sequences are refused with Utf8Error.
std::u16string decodeUtf8(std::string_view bytes);

}  // namespace sonvaro

namespace sonvaro {

// UTF-16 to UTF-8 for messages; an unpaired surrogate becomes U+FFFD.
std::string encodeUtf8(std::u16string_view units);

}  // namespace sonvaro
