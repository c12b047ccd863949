/*
 * Converts values, method calls and replies to bytes and back. Encoding appends to one byte
 * vector, with WriteValue recursing through lists and maps. Decoding runs a Reader over the input:
 * its position moves forward with each read, and Fail throws a DecodeError carrying that position.
 * The decoders read their parts in the order the encoders wrote them and then require the end of
 * the input, so the writing and reading halves must change together.
 */
#include "channel/standard_method_codec.h"

#include <bit>
#include <limits>

namespace sonvaro::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

void WriteSize(Bytes& out, std::size_t size) {
    // Values never hold more than 2^32-1 elements on the wire; larger ones cannot be sent.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("value too large for the channel");
    }
    // Seven bits go out per byte, lowest first, with 0x80 marking that more follow. 300 gives 0x2C
    // with the mark, 0xAC, and then 300 >> 7 = 2, so AC 02. The do-while makes size 0 still write
    // one byte.
    do {
        std::uint8_t byte = size & 0x7f;
        size >>= 7;
        if (size != 0) byte |= 0x80;
        out.push_back(byte);
    } while (size != 0);
}

// Shifting, rather than copying memory, makes the result independent of the host's byte order.
// Callers pass unsigned types: an int32 of -2 becomes 0xFFFFFFFE and is written FE FF FF FF.
template <typename U>
void WriteLittleEndian(Bytes& out, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void WriteTag(Bytes& out, WireTag tag) { out.push_back(static_cast<std::uint8_t>(tag)); }

// Method names and error texts use the same form as a string value, which is why ReadText can read
// them back through ReadValue.
void WriteText(Bytes& out, const std::string& text) {
    WriteTag(out, WireTag::String);
    WriteSize(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

// Each GetIf call matches the kind just switched on, so its pointer is dereferenced without a null
// test.
void WriteValue(Bytes& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: WriteTag(out, WireTag::Null); break;
    case Value::Kind::Bool: WriteTag(out, *value.GetIfBool() ? WireTag::True : WireTag::False); break;
    case Value::Kind::Int32:
        WriteTag(out, WireTag::Int32);
        WriteLittleEndian(out, static_cast<std::uint32_t>(*value.GetIfInt32()));
        break;
    case Value::Kind::Int64:
        WriteTag(out, WireTag::Int64);
        WriteLittleEndian(out, static_cast<std::uint64_t>(*value.GetIfInt64()));
        break;
    case Value::Kind::Double:
        WriteTag(out, WireTag::Double);
        // bit_cast carries the exact bit pattern across, so negative zero and infinities survive
        // the trip.
        WriteLittleEndian(out, std::bit_cast<std::uint64_t>(*value.GetIfDouble()));
        break;
    case Value::Kind::String: WriteText(out, *value.GetIfString()); break;
    case Value::Kind::Bytes: {
        const auto& bytes = *value.GetIfBytes();
        WriteTag(out, WireTag::Bytes);
        WriteSize(out, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        break;
    }
    case Value::Kind::List:
        WriteTag(out, WireTag::List);
        WriteSize(out, value.GetIfList()->size());
        for (const auto& item : *value.GetIfList()) WriteValue(out, item);
        break;
    case Value::Kind::Map:
        WriteTag(out, WireTag::Map);
        // The count is of pairs, not of values: a map with 3 entries writes 3 and then six values.
        WriteSize(out, value.GetIfMap()->size());
        for (const auto& [key, item] : *value.GetIfMap()) {
            WriteValue(out, key);
            WriteValue(out, item);
        }
        break;
    }
}

// Reads from [data, data + size); every read checks the remaining length first.
class Reader {
public:
    // Null data is treated as empty input, so the first read fails with a DecodeError instead of
    // dereferencing null.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    bool AtEnd() const { return pos_ == size_; }
    std::size_t position() const { return pos_; }

    // Reports the current position. Callers that have already read past the faulty item set pos_
    // back to its start first, so that the offset points at the item.
    [[noreturn]] void Fail(const std::string& message) const { throw DecodeError(pos_, message); }

    std::uint8_t ReadByte() {
        if (pos_ >= size_) Fail("unexpected end of data");
        return data_[pos_++];
    }

    template <typename U>
    U ReadLittleEndian() {
        // pos_ never passes size_, so the subtraction cannot wrap.
        if (size_ - pos_ < sizeof(U)) Fail("unexpected end of data");
        U value = 0;
        // Widening to U before the shift matters: a byte would otherwise be promoted to int, too
        // narrow for the shifts of up to 56 bits that a 64-bit value needs.
        for (std::size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(data_[pos_ + i]) << (8 * i);
        pos_ += sizeof(U);
        return value;
    }

    std::size_t ReadSize() {
        const std::size_t start = pos_;
        std::uint64_t size = 0;
        for (int shift = 0;; shift += 7) {
            // Shifts 0, 7, 14, 21 and 28 allow five bytes; a sixth is refused.
            if (shift > 28) {
                pos_ = start;
                Fail("size field longer than 5 bytes");
            }
            const std::uint8_t byte = ReadByte();
            size |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) break;
        }
        // Five bytes carry 35 bits, so the length limit alone is not enough. FF FF FF FF 0F is
        // exactly 2^32-1 and passes, while FF FF FF FF 10 exceeds it and fails here.
        if (size > std::numeric_limits<std::uint32_t>::max()) {
            pos_ = start;
            Fail("size beyond 2^32-1");
        }
        return static_cast<std::size_t>(size);
    }

    // A size that promises more elements than bytes are left is refused before anything is
    // allocated: every element takes at least one byte.
    std::size_t ReadCount(std::size_t bytesPerElement) {
        const std::size_t start = pos_;
        const std::size_t count = ReadSize();
        // Dividing the remaining bytes avoids the overflow that multiplying the count could cause.
        // With 5 bytes left and 2 per element, 5 / 2 = 2, so a count of 3 is refused.
        if (count > (size_ - pos_) / bytesPerElement) {
            pos_ = start;
            Fail("size " + std::to_string(count) + " goes beyond the end of data");
        }
        return count;
    }

    // Does no bounds check of its own: count must come from ReadCount(1), which has compared it
    // with the bytes left.
    std::string ReadRaw(std::size_t count) {
        std::string text(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return text;
    }

    // depth is the number of lists and maps around this value, 0 at the top. A container is
    // refused once depth reaches kMaxDepth, so 64 nested levels are accepted and the 65th is not;
    // plain values inside the 64th are still read.
    Value ReadValue(int depth) {
        const std::size_t start = pos_;
        const std::uint8_t tag = ReadByte();
        switch (static_cast<WireTag>(tag)) {
        case WireTag::Null: return Value();
        case WireTag::False: return Value(false);
        case WireTag::True: return Value(true);
        case WireTag::Int32: return Value(static_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>()));
        case WireTag::Int64: return Value(static_cast<std::int64_t>(ReadLittleEndian<std::uint64_t>()));
        case WireTag::Double: return Value(std::bit_cast<double>(ReadLittleEndian<std::uint64_t>()));
        case WireTag::String: return Value(ReadRaw(ReadCount(1)));
        case WireTag::Bytes: {
            const std::size_t count = ReadCount(1);
            ValueBytes bytes(data_ + pos_, data_ + pos_ + count);
            pos_ += count;
            return Value(std::move(bytes));
        }
        case WireTag::List: {
            if (depth >= StandardMethodCodec::kMaxDepth) {
                pos_ = start;
                Fail("values nested deeper than " + std::to_string(StandardMethodCodec::kMaxDepth));
            }
            const std::size_t count = ReadCount(1);
            ValueList list;
            list.reserve(count);
            for (std::size_t i = 0; i < count; ++i) list.push_back(ReadValue(depth + 1));
            return Value(std::move(list));
        }
        case WireTag::Map: {
            if (depth >= StandardMethodCodec::kMaxDepth) {
                pos_ = start;
                Fail("values nested deeper than " + std::to_string(StandardMethodCodec::kMaxDepth));
            }
            // A pair needs at least two bytes, one tag for the key and one for the item.
            const std::size_t count = ReadCount(2);
            ValueMap map;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t keyStart = pos_;
                // Key and item are read in separate statements because the order in which function
                // arguments are evaluated is unspecified, and the key comes first on the wire.
                Value key = ReadValue(depth + 1);
                Value item = ReadValue(depth + 1);
                // emplace leaves the map unchanged when the key is already there; the offset then
                // goes back to the repeated key, although its item has been read too.
                if (!map.emplace(std::move(key), std::move(item)).second) {
                    pos_ = keyStart;
                    Fail("duplicate map key");
                }
            }
            return Value(std::move(map));
        }
        }
        // Reached only for a tag outside WireTag, since each case above returns or throws. A new
        // tag needs its own case here as well as in WriteValue.
        pos_ = start;
        Fail("unknown value tag " + std::to_string(tag));
    }

    // Decodes a whole value and then checks its kind, so malformed bytes fail with their own
    // message, and a well-formed value of another kind fails at its start with `what` in the text.
    std::string ReadText(const char* what) {
        const std::size_t start = pos_;
        Value value = ReadValue(0);
        if (const std::string* text = value.GetIfString()) return *text;
        pos_ = start;
        Fail(std::string(what) + " is not a text");
    }

    void ExpectEnd() const {
        if (!AtEnd()) Fail(std::to_string(size_ - pos_) + " unexpected bytes after the message");
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

// The offset appears in the text as well, as in "byte 5: duplicate map key", so logging what() is
// enough to locate the fault.
DecodeError::DecodeError(std::size_t offset, const std::string& message)
    : std::runtime_error("byte " + std::to_string(offset) + ": " + message), offset_(offset) {}

const StandardMethodCodec& StandardMethodCodec::GetInstance() {
    // A local static is built on first use, and the language guarantees that concurrent first
    // calls construct it once.
    static const StandardMethodCodec instance;
    return instance;
}

std::vector<std::uint8_t> StandardMethodCodec::EncodeValue(const Value& value) const {
    Bytes out;
    WriteValue(out, value);
    return out;
}

Value StandardMethodCodec::DecodeValue(const std::uint8_t* data, std::size_t size) const {
    Reader reader(data, size);
    Value value = reader.ReadValue(0);
    reader.ExpectEnd();
    return value;
}

std::vector<std::uint8_t> StandardMethodCodec::EncodeMethodCall(const MethodCall& call) const {
    Bytes out;
    WriteText(out, call.method_name());
    WriteValue(out, call.arguments());
    return out;
}

MethodCall StandardMethodCodec::DecodeMethodCall(const std::uint8_t* data, std::size_t size) const {
    Reader reader(data, size);
    std::string name = reader.ReadText("the method name");
    Value arguments = reader.ReadValue(0);
    reader.ExpectEnd();
    return MethodCall(std::move(name), std::move(arguments));
}

std::vector<std::uint8_t> StandardMethodCodec::EncodeSuccessEnvelope(const Value& value) const {
    // The braces choose the initializer-list constructor: one byte holding the tag, not a vector
    // of that many bytes.
    Bytes out{static_cast<std::uint8_t>(EnvelopeTag::Success)};
    WriteValue(out, value);
    return out;
}

std::vector<std::uint8_t> StandardMethodCodec::EncodeErrorEnvelope(const std::string& code,
                                                                   const std::string& message,
                                                                   const Value* details) const {
    Bytes out{static_cast<std::uint8_t>(EnvelopeTag::Error)};
    WriteText(out, code);
    WriteText(out, message);
    // Absent details are written as a null value, so an error envelope has three parts in either
    // case.
    WriteValue(out, details ? *details : Value());
    return out;
}

std::vector<std::uint8_t> StandardMethodCodec::EncodeNotImplementedEnvelope() const {
    return Bytes{static_cast<std::uint8_t>(EnvelopeTag::NotImplemented)};
}

void StandardMethodCodec::DecodeAndProcessResponseEnvelope(const std::uint8_t* data, std::size_t size,
                                                           MethodResult& result) const {
    // Decode completely before answering, so a garbled tail never turns into a half-delivered reply.
    enum class Kind { Success, Error, NotImplemented } kind;
    Value value;
    std::string code;
    std::string message;
    // Only decoding happens inside the try. The decoded answer is delivered after it, so an
    // exception from the receiver's own callback is not mistaken for a malformed reply.
    try {
        Reader reader(data, size);
        // Empty input fails on this read and is answered with "malformed reply: byte 0: unexpected
        // end of data".
        const std::uint8_t tag = reader.ReadByte();
        switch (static_cast<EnvelopeTag>(tag)) {
        case EnvelopeTag::Success:
            kind = Kind::Success;
            value = reader.ReadValue(0);
            break;
        case EnvelopeTag::Error:
            kind = Kind::Error;
            code = reader.ReadText("the error code");
            message = reader.ReadText("the error message");
            value = reader.ReadValue(0);
            break;
        case EnvelopeTag::NotImplemented: kind = Kind::NotImplemented; break;
        default: throw DecodeError(0, "unknown reply tag " + std::to_string(tag));
        }
        reader.ExpectEnd();
    } catch (const DecodeError& error) {
        result.Error("decode-error", std::string("malformed reply: ") + error.what());
        return;
    }
    switch (kind) {
    case Kind::Success: result.Success(value); break;
    // Turns null details back into a null pointer, so explicit null details and absent ones look
    // the same to the receiver. The pointer refers to a local and is valid only during this call.
    case Kind::Error: result.Error(code, message, value.IsNull() ? nullptr : &value); break;
    case Kind::NotImplemented: result.NotImplemented(); break;
    }
}

}  // namespace sonvaro::channel
