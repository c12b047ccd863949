/*
 * Checks the bytes a ByteWriter appends to its buffer for variable-length integers, fixed-width
 * integers and whole chunks, and that a refused value throws and appends nothing.
 */
#include "midi/byte_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace sonvaro {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct VarIntCase {
    std::int64_t value;
    Bytes bytes;
};

class VarIntTest : public ::testing::TestWithParam<VarIntCase> {};

TEST_P(VarIntTest, EncodesSevenBitGroupsMostSignificantFirst) {
    ByteWriter writer;
    writer.writeVarInt(GetParam().value);
    EXPECT_EQ(writer.buffer, GetParam().bytes);
}

// The pairs 127/128, 16383/16384 and 2097151/2097152 sit on either side of a length change, and
// 268435455 (28 one bits) is the largest value that fits four bytes. For 400 = 3 * 128 + 16, the
// groups are 3 and 16; every byte but the last has its high bit set, giving 0x83 0x10.
INSTANTIATE_TEST_SUITE_P(Values, VarIntTest,
                         ::testing::Values(VarIntCase{0, {0x00}}, VarIntCase{100, {0x64}},
                                           VarIntCase{127, {0x7F}}, VarIntCase{128, {0x81, 0x00}},
                                           VarIntCase{400, {0x83, 0x10}}, VarIntCase{800, {0x86, 0x20}},
                                           VarIntCase{1000, {0x87, 0x68}}, VarIntCase{16383, {0xFF, 0x7F}},
                                           VarIntCase{16384, {0x81, 0x80, 0x00}},
                                           VarIntCase{2097151, {0xFF, 0xFF, 0x7F}},
                                           VarIntCase{2097152, {0x81, 0x80, 0x80, 0x00}},
                                           VarIntCase{268435455, {0xFF, 0xFF, 0xFF, 0x7F}}));

TEST(ByteWriterTest, RefusesTimesAFileCannotHold) {
    ByteWriter writer;
    try {
        writer.writeVarInt(-1);
        FAIL() << "no error for a negative value";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot write negative variable-length integer");
    }
    EXPECT_THROW(writer.writeVarInt(268435456), std::out_of_range);
    // The lowest 64-bit value has no positive counterpart, so it must be refused as negative, not
    // negated first.
    EXPECT_THROW(writer.writeVarInt(INT64_MIN), std::invalid_argument);
    // One writer takes all three refused values, so this check covers each of them.
    EXPECT_TRUE(writer.buffer.empty()) << "a refused value must not leave partial bytes";
}

TEST(ByteWriterTest, FixedWidthIntegersAreBigEndianLowBits) {
    // The calls append to one buffer in order. Higher bits are dropped without an error: 0x12345
    // leaves 0x23 0x45.
    ByteWriter writer;
    writer.writeUInt8(0x1FF);
    writer.writeUInt16(0x12345);
    writer.writeUInt24(487804);
    writer.writeUInt32(0x0102030405LL);
    EXPECT_EQ(writer.buffer, (Bytes{0xFF, 0x23, 0x45, 0x07, 0x71, 0x7C, 0x02, 0x03, 0x04, 0x05}));
}

TEST(ByteWriterTest, ChunkIsIdLengthAndData) {
    ByteWriter writer;
    writer.writeChunk(DataChunk{"MThd", {0x00, 0x01, 0x00, 0x02, 0x01, 0x90}});
    EXPECT_EQ(writer.buffer, (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x02, 0x01, 0x90}));
}

}  // namespace
}  // namespace sonvaro
