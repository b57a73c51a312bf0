// Varints and fixed-width fields: exact byte sequences and damaged input.
#include "core/varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The bytes carry seven bits each, highest group first, and the top bit marks the last byte: 300 =
// 2 * 128 + 44 gives 0x02, then 0x80 + 44 = 0xAC. A negative value is a 0x00 byte followed by the
// code of its complement, so -129 is 0x00 and then the code of 128. The complement also works for
// INT32_MIN, which has no positive counterpart.
struct VarintCase {
  int32_t value;
  std::vector<uint8_t> bytes;
};

const VarintCase kCases[] = {
    {0, {0x80}},
    {5, {0x85}},
    {127, {0xFF}},
    {128, {0x01, 0x80}},
    {300, {0x02, 0xAC}},
    {16383, {0x7F, 0xFF}},
    {16384, {0x01, 0x00, 0x80}},
    {268435456, {0x01, 0x00, 0x00, 0x00, 0x80}},
    {2147483647, {0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
    {-1, {0x00, 0x80}},
    {-2, {0x00, 0x81}},
    {-129, {0x00, 0x01, 0x80}},
    {INT32_MIN, {0x00, 0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
};

TEST(Varint, EncodesExactBytes) {
  for (const VarintCase& c : kCases) {
    uint8_t buffer[kMaxVarintBytes + 2] = {};
    uint8_t* cursor = buffer;
    c4_WriteVarint(cursor, c.value);
    // Writing moves the cursor just past the last byte, so buffer to cursor is exactly the output.
    EXPECT_EQ(std::vector<uint8_t>(buffer, cursor), c.bytes) << c.value;
    EXPECT_EQ(c4_VarintSize(c.value), static_cast<int>(c.bytes.size())) << c.value;
  }
}

TEST(Varint, DecodesBothFormsAndStopsAtStopBit) {
  for (const VarintCase& c : kCases) {
    std::vector<uint8_t> data = c.bytes;
    data.push_back(0x85);  // a following value must stay unread
    const uint8_t* cursor = data.data();
    EXPECT_EQ(c4_ReadVarint(cursor), c.value);
    EXPECT_EQ(cursor, data.data() + c.bytes.size());

    const uint8_t* bounded = data.data();
    int32_t value = 12345;
    // The end lies right behind the stop byte, so the bounded read must succeed without needing a
    // byte beyond it.
    ASSERT_TRUE(c4_ReadVarint(bounded, data.data() + c.bytes.size(), value)) << c.value;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(bounded, cursor);
  }
}

TEST(Varint, BoundedReadRejectsDamagedInput) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                        // nothing
      {0x01},                                    // no stop byte
      {0x00},                                    // sign byte only
      {0x01, 0x02, 0x03},                        // runs off the end
      {0x08, 0x00, 0x00, 0x00, 0x80},            // 2^31: beyond 32 bits
      {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF},      // far beyond
      {0x00, 0x08, 0x00, 0x00, 0x00, 0x80},      // complement beyond 31 bits
  };
  for (const auto& bytes : bad) {
    const uint8_t* cursor = bytes.data();
    int32_t value = 77;
    EXPECT_FALSE(c4_ReadVarint(cursor, bytes.data() + bytes.size(), value));
    // A failed read must leave both the cursor and the value as they were, even when it gave up
    // after several bytes.
    EXPECT_EQ(cursor, bytes.data());
    EXPECT_EQ(value, 77);
  }
}

TEST(Varint, RoundTripsAcrossTheRange) {
  uint8_t buffer[kMaxVarintBytes];
  // The counter is 64 bits wide because the last step goes past INT32_MAX, which would overflow an
  // int32_t.
  for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 65521) {
    // The complement has the opposite sign, so each step tests both the plain and the negative
    // form.
    for (int32_t x : {static_cast<int32_t>(v), static_cast<int32_t>(~v)}) {
      uint8_t* out = buffer;
      c4_WriteVarint(out, x);
      const uint8_t* in = buffer;
      int32_t back = 0;
      ASSERT_TRUE(c4_ReadVarint(in, out, back));
      ASSERT_EQ(back, x);
    }
  }
}

TEST(FixedWidth, MarkerFieldsAndSwaps) {
  uint8_t b[4];
  c4_PutBigEndian32(b, 0x80000010u);
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(b[3], 0x10);
  EXPECT_EQ(c4_GetBigEndian32(b), 0x80000010u);
  // Skips the top byte and reads the remaining three, 00 00 10.
  EXPECT_EQ(c4_GetBigEndian24(b + 1), 0x000010u);
  const uint8_t le[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(c4_GetLittleEndian32(le), 0x12345678u);
  EXPECT_EQ(c4_Swap16(0x1234), 0x3412);
  EXPECT_EQ(c4_Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(c4_Swap64(0x0102030405060708ull), 0x0807060504030201ull);
}

}  // namespace
