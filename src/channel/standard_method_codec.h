// The channel's binary encoding of values, method calls and replies.
//
// Value encoding: one tag byte, then the payload. Tags are part of the wire format and are never
// renumbered. Sizes are unsigned LEB128 (at most 5 bytes, at most 2^32-1); fixed-width numbers are
// little-endian whatever the host's byte order.
//
//   0 null        1 false       2 true
//   3 int32  (4 bytes)          4 int64 (8 bytes)            5 double (8 bytes, IEEE 754 bits)
//   6 string (size, UTF-8 bytes)                             7 bytes  (size, raw bytes)
//   8 list   (count, values)    9 map   (count, key value key value ...)
//
// Method call:      the name encoded as a string value, then the argument value.
// Reply envelopes:  0x00 value                      success
//                   0x01 code message details       error (two string values, details null if none)
//                   0x02                            not implemented
// An empty reply (no bytes at all) is not an envelope: the messenger sends it when no handler
// serves the channel.
//
// Decoding never reads past the given bytes; any malformed input (unknown tag, truncation, size
// beyond the input, nesting deeper than kMaxDepth, duplicate map key, trailing bytes) throws
// DecodeError with the byte offset where decoding failed. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel/channel_export.h"
#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/value.h"

namespace sonvaro::channel {

enum class WireTag : std::uint8_t {
    Null = 0,
    False = 1,
    True = 2,
    Int32 = 3,
    Int64 = 4,
    Double = 5,
    String = 6,
    Bytes = 7,
    List = 8,
    Map = 9,
};

enum class EnvelopeTag : std::uint8_t {
    Success = 0,
    Error = 1,
    NotImplemented = 2,
};

class SONVARO_CHANNEL_API DecodeError : public std::runtime_error {
public:
    DecodeError(std::size_t offset, const std::string& message);
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

class SONVARO_CHANNEL_API StandardMethodCodec {
public:
    // Lists and maps nested deeper than this are refused, so hostile input cannot exhaust the stack.
    static constexpr int kMaxDepth = 64;

    static const StandardMethodCodec& GetInstance();

    std::vector<std::uint8_t> EncodeValue(const Value& value) const;
    Value DecodeValue(const std::uint8_t* data, std::size_t size) const;  // throws DecodeError

    std::vector<std::uint8_t> EncodeMethodCall(const MethodCall& call) const;
    MethodCall DecodeMethodCall(const std::uint8_t* data, std::size_t size) const;  // throws DecodeError

    std::vector<std::uint8_t> EncodeSuccessEnvelope(const Value& value = Value()) const;
    std::vector<std::uint8_t> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                                  const Value* details = nullptr) const;
    std::vector<std::uint8_t> EncodeNotImplementedEnvelope() const;

    // Decodes a reply envelope and answers `result` with it. A malformed envelope answers
    // Error("decode-error", <what was wrong>) instead; nothing is thrown. An empty envelope is the
    // caller's business (see MethodChannel) and counts as malformed here.
    void DecodeAndProcessResponseEnvelope(const std::uint8_t* data, std::size_t size,
                                          MethodResult& result) const;

private:
    StandardMethodCodec() = default;
};

}  // namespace sonvaro::channel
