// The channel's wire format: every kind of value survives a round trip at its boundaries, calls and
// replies have the exact bytes the format promises, and malformed bytes are refused with an error.
#include "channel/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "recorded_reply.h"

namespace sonvaro::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordInto;
using testing::Reply;

const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();

// Wraps an Int32 in depth lists, from the inside out: Nested(0) is the bare 1, Nested(2) is [[1]].
// At kMaxDepth the value must still be accepted; DeepList below goes one list further and must be
// refused.
Value Nested(int depth) {
    Value value(std::int32_t{1});
    for (int i = 0; i < depth; ++i) value = Value(ValueList{value});
    return value;
}

Value RoundTrip(const Value& value) {
    const Bytes bytes = codec.EncodeValue(value);
    return codec.DecodeValue(bytes.data(), bytes.size());
}

class ValueRoundTrip : public ::testing::TestWithParam<Value> {};

TEST_P(ValueRoundTrip, DecodesToTheSameValue) {
    const Value decoded = RoundTrip(GetParam());
    // One parameter is a quiet NaN, so this holds only if Value's equality lets a NaN equal
    // itself, unlike == on doubles.
    EXPECT_EQ(decoded, GetParam());
    EXPECT_EQ(decoded.kind(), GetParam().kind());
}

// The longer strings sit at the edges of the size field, which carries seven bits a byte: 127 is
// 7f, 128 is 80 01, 16383 is ff 7f and 16384 is 80 80 01. The text with an embedded zero passes
// its length of 3, since building it from the pointer alone would stop at the zero. Cases are
// named by index, so a row put in the middle renames the ones after it.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ValueRoundTrip,
    ::testing::Values(
        Value(), Value(false), Value(true), Value(std::int32_t{0}), Value(std::int32_t{-1}),
        Value(std::numeric_limits<std::int32_t>::min()), Value(std::numeric_limits<std::int32_t>::max()),
        Value(std::int64_t{0}), Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()), Value(0.0), Value(-0.0), Value(1.5),
        Value(std::numeric_limits<double>::denorm_min()), Value(std::numeric_limits<double>::max()),
        Value(std::numeric_limits<double>::infinity()), Value(-std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<double>::quiet_NaN()), Value(""), Value("success"),
        Value("C:/\xe7\xbc\x93\xe5\xad\x98 dir/output.mid"), Value(std::string("a\0b", 3)),
        Value(std::string(127, 'x')), Value(std::string(128, 'x')),  // size field: one byte, then two
        Value(std::string(16383, 'y')), Value(std::string(16384, 'y')), Value(ValueBytes{}),
        Value(ValueBytes{0x00, 0x7f, 0x80, 0xff}), Value(ValueList{}),
        Value(ValueList{Value(), Value("a"), Value(ValueList{Value(true)})}), Value(ValueMap{}),
        Value(ValueMap{{Value("path"), Value("a.mid")},
                       {Value(std::int32_t{1}), Value(ValueList{})},
                       {Value(0.0), Value()},
                       {Value(-0.0), Value(true)},  // distinct keys
                       {Value(ValueMap{}), Value(ValueBytes{1})}}),
        Nested(StandardMethodCodec::kMaxDepth)),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ValueTest, ConstructorsKeepTheKindTheyNameAndAccessorsRefuseOthers) {
    // A char pointer converts to bool by a built-in conversion, which overload resolution prefers
    // to building a std::string, so with only bool and std::string constructors this would pick
    // bool.
    EXPECT_EQ(Value("text").kind(), Value::Kind::String);  // never a bool
    EXPECT_EQ(Value(std::int64_t{1}).kind(), Value::Kind::Int64);
    EXPECT_NE(Value(std::int32_t{1}), Value(std::int64_t{1}));
    EXPECT_EQ(Value("1").GetIfInt32(), nullptr);
    EXPECT_EQ(Value(std::int32_t{1}).GetIfString(), nullptr);
    ASSERT_NE(Value(ValueMap{}).GetIfMap(), nullptr);
    EXPECT_TRUE(Value().IsNull());
    EXPECT_FALSE(Value(false).IsNull());
}

TEST(ValueTest, PrintsReadably) {
    std::ostringstream out;
    out << Value(ValueMap{{Value("path"), Value("a \"b\"")},
                          {Value(std::int32_t{2}), Value(ValueList{Value(), Value(std::int64_t{3})})}});
    // Entries come out in key order, not in the order written above: the Int32 key 2 precedes the
    // text key. The suffix i64 tells an Int64 from an Int32.
    EXPECT_EQ(out.str(), R"({2: [null, 3i64], "path": "a \"b\""})");
}

struct ExactBytes {
    const char* name;
    Bytes actual;
    Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExactBytes; failures then show the row's name instead of a dump of the struct.
void PrintTo(const ExactBytes& row, std::ostream* out) { *out << row.name; }

class EncodedBytes : public ::testing::TestWithParam<ExactBytes> {};

TEST_P(EncodedBytes, AreExactly) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// count must not exceed bytes.size(), or the end iterator runs past the vector.
Bytes Head(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

// A named object because EncodeErrorEnvelope takes the details by address. 275 is 0x0113, which
// appears in the ErrorWithDetails row as 3, 0x13, 0x01, 0, 0.
const Value kDetails(std::int32_t{275});

// A value starts with a tag byte, and numbers follow with the low byte first: -2 is 0xfffffffe,
// hence 3, fe ff ff ff. Sizes go out in groups of seven bits, low group first, with the high bit
// set while more follow: 300 is 2 * 128 + 44, so 0x2c | 0x80 = 0xac, then 0x02. A method call is
// its name as a text value, then its argument. An error without details still writes a null in
// their place.
INSTANTIATE_TEST_SUITE_P(
    Wire, EncodedBytes,
    ::testing::Values(
        ExactBytes{"Int32", codec.EncodeValue(Value(std::int32_t{-2})), {3, 0xfe, 0xff, 0xff, 0xff}},
        ExactBytes{
            "Int64", codec.EncodeValue(Value(std::int64_t{0x0102030405060708})), {4, 8, 7, 6, 5, 4, 3, 2, 1}},
        ExactBytes{"Double", codec.EncodeValue(Value(1.0)), {5, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        ExactBytes{"Bools",
                   codec.EncodeValue(Value(ValueList{Value(false), Value(true), Value()})),
                   {8, 3, 1, 2, 0}},
        ExactBytes{"SizeOf300", Head(codec.EncodeValue(Value(ValueBytes(300))), 3), {7, 0xac, 0x02}},
        ExactBytes{
            "MethodCall",
            codec.EncodeMethodCall(MethodCall("playmusic", Value(ValueMap{{Value("path"), Value("a b")}}))),
            {6, 9, 'p', 'l', 'a', 'y', 'm', 'u', 's', 'i', 'c', 9,
             1, 6, 4,   'p', 'a', 't', 'h', 6,   3,   'a', ' ', 'b'}},
        ExactBytes{"MethodCallWithoutArgument",
                   codec.EncodeMethodCall(MethodCall("guid", Value())),
                   {6, 4, 'g', 'u', 'i', 'd', 0}},
        ExactBytes{"Success", codec.EncodeSuccessEnvelope(Value("ok")), {0, 6, 2, 'o', 'k'}},
        ExactBytes{"SuccessWithoutValue", codec.EncodeSuccessEnvelope(), {0, 0}},
        ExactBytes{"Error", codec.EncodeErrorEnvelope("pm", "no"), {1, 6, 2, 'p', 'm', 6, 2, 'n', 'o', 0}},
        ExactBytes{"ErrorWithDetails",
                   codec.EncodeErrorEnvelope("e", "", &kDetails),
                   {1, 6, 1, 'e', 6, 0, 3, 0x13, 0x01, 0, 0}},
        ExactBytes{"NotImplemented", codec.EncodeNotImplementedEnvelope(), {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, EachEnvelopeReachesTheMatchingAnswer) {
    const Value details(ValueList{Value("why")});
    struct Case {
        Bytes envelope;
        Reply::Kind kind;
    } cases[] = {
        {codec.EncodeSuccessEnvelope(Value("success")), Reply::Kind::Success},
        {codec.EncodeErrorEnvelope("playmusic", "arguments is null"), Reply::Kind::Error},
        {codec.EncodeErrorEnvelope("playmusic", "bad", &details), Reply::Kind::Error},
        {codec.EncodeNotImplementedEnvelope(), Reply::Kind::NotImplemented},
    };
    for (const auto& c : cases) {
        auto reply = std::make_shared<Reply>();
        auto result = RecordInto(reply);
        codec.DecodeAndProcessResponseEnvelope(c.envelope.data(), c.envelope.size(), *result);
        EXPECT_EQ(reply->kind, c.kind);
        EXPECT_EQ(reply->count, 1);
    }
    auto reply = std::make_shared<Reply>();
    const Bytes error = codec.EncodeErrorEnvelope("playmusic", "bad", &details);
    codec.DecodeAndProcessResponseEnvelope(error.data(), error.size(), *RecordInto(reply));
    EXPECT_EQ(reply->code, "playmusic");
    EXPECT_EQ(reply->message, "bad");
    // Tells a null details pointer from details that are present; the recorder stores a null Value
    // in both the missing case and the case of null details.
    EXPECT_TRUE(reply->hasDetails);
    EXPECT_EQ(reply->value, details);
}

TEST(MethodCallTest, RoundTripsNameAndArgument) {
    // The path has a space and a three-byte UTF-8 character, so its size must count bytes, not
    // characters.
    const MethodCall call("playmusic", Value(ValueMap{{Value("path"), Value("C:/x y/\xe4\xb8\xad.mid")}}));
    const Bytes bytes = codec.EncodeMethodCall(call);
    const MethodCall decoded = codec.DecodeMethodCall(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.method_name(), "playmusic");
    EXPECT_EQ(decoded.arguments(), call.arguments());
}

struct Malformed {
    const char* name;
    Bytes bytes;
    std::size_t offset;  // where the decoder must say it failed
};

void PrintTo(const Malformed& row, std::ostream* out) { *out << row.name; }

// Each pair 8, 1 opens a list of one element, and the final 0 is the null inside the innermost:
// DeepList(2) is 8 1 8 1 0. List number n has its tag at offset 2 * (n - 1).
Bytes DeepList(int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) bytes.insert(bytes.end(), {8, 1});
    bytes.push_back(0);
    return bytes;
}

class MalformedValue : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedValue, IsRefusedWithTheOffset) {
    const Malformed& row = GetParam();
    try {
        codec.DecodeValue(row.bytes.data(), row.bytes.size());
        FAIL() << "decoded malformed bytes";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.offset(), row.offset) << error.what();
    }
}

// Int32Truncated has three of four bytes after its tag and reports where the number starts, 1.
// ListElementTruncated finds its second element's tag at 3 and fails on the number at 4.
// MapValueMissing fails at its count, since one entry needs at least two bytes and one is left.
// DuplicateMapKey holds null twice, the second time at 4. SizeUnterminated reports the end, 3,
// where another byte was due. SizeBeyond32Bits has 0x1f as its fifth size byte, which would set
// bit 32; the 0x0f in HugeStringBeyondEnd just fills 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedValue,
    ::testing::Values(
        Malformed{"Empty", {}, 0}, Malformed{"UnknownTag", {10}, 0}, Malformed{"TagFF", {0xff}, 0},
        Malformed{"Int32Truncated", {3, 1, 2, 3}, 1},
        Malformed{"Int64Truncated", {4, 1, 2, 3, 4, 5, 6, 7}, 1}, Malformed{"DoubleTruncated", {5, 0, 0}, 1},
        Malformed{"SizeMissing", {6}, 1}, Malformed{"SizeUnterminated", {6, 0x80, 0x80}, 3},
        Malformed{"SizeLongerThanFiveBytes", {6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 1},
        Malformed{"SizeBeyond32Bits", {6, 0xff, 0xff, 0xff, 0xff, 0x1f}, 1},
        Malformed{"StringBeyondEnd", {6, 5, 'a', 'b'}, 1},
        Malformed{"HugeStringBeyondEnd", {6, 0xff, 0xff, 0xff, 0xff, 0x0f, 'a'}, 1},
        Malformed{"BytesBeyondEnd", {7, 2, 1}, 1}, Malformed{"ListCountBeyondEnd", {8, 3, 0, 0}, 1},
        Malformed{"ListElementTruncated", {8, 2, 0, 3, 1}, 4},
        Malformed{"MapCountBeyondEnd", {9, 2, 0, 0}, 1}, Malformed{"MapValueMissing", {9, 1, 0}, 1},
        Malformed{"DuplicateMapKey", {9, 2, 0, 1, 0, 2}, 4}, Malformed{"TrailingBytes", {0, 0}, 1},
        Malformed{"NestedTooDeep", DeepList(StandardMethodCodec::kMaxDepth + 1),
                  2 * StandardMethodCodec::kMaxDepth}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedCallTest, IsRefused) {
    const Bytes cases[] = {
        {},                                // nothing
        {0, 0},                            // name is null, not a text
        {3, 1, 0, 0, 0, 0},                // name is a number
        {6, 4, 'g', 'u', 'i', 'd'},        // argument missing
        {6, 4, 'g', 'u', 'i', 'd', 0, 0},  // bytes after the argument
        {6, 9, 'p', 'l'},                  // name cut short
    };
    for (const auto& bytes : cases) {
        EXPECT_THROW(codec.DecodeMethodCall(bytes.data(), bytes.size()), DecodeError);
    }
}

TEST(MalformedEnvelopeTest, BecomesADecodeErrorAnswer) {
    const Bytes cases[] = {
        {},               // empty is not an envelope
        {3},              // unknown envelope tag
        {0},              // success without its value
        {0, 0, 0},        // success with bytes after it
        {1, 6, 1, 'e'},   // error without message and details
        {1, 0, 6, 0, 0},  // error code not a text
        {2, 0},           // not implemented carries nothing
    };
    for (const auto& bytes : cases) {
        auto reply = std::make_shared<Reply>();
        codec.DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), *RecordInto(reply));
        EXPECT_EQ(reply->kind, Reply::Kind::Error);
        EXPECT_EQ(reply->code, "decode-error");
        // In the row 0, 0, 0 a whole success value precedes the extra byte, so the decoder has to
        // check the end before it answers; answering first would record a success as well and make
        // this 2.
        EXPECT_EQ(reply->count, 1);
    }
}

// The stated size of 5 must not be believed when the pointer is null, as there is nothing to read
// behind it.
TEST(MalformedValueTest, NullDataIsEmptyInput) { EXPECT_THROW(codec.DecodeValue(nullptr, 5), DecodeError); }

}  // namespace
}  // namespace sonvaro::channel
