/*
 * Converts integers to and from bytes by shifting and masking, so results do not depend on the
 * machine's byte order. Sizing and writing share one group count and so agree on the length. Both
 * varint readers advance a local pointer and store the caller's cursor only at the end.
 */
#include "core/varint.h"

namespace {

// The number of 7-bit groups needed for the non-negative u (at least one).
int GroupCount(uint32_t u) {
  // The limit of 5 keeps the shift at 28 or less; shifting a 32-bit number by 35 would be
  // undefined.
  int n = 1;
  while (n < 5 && (u >> (7 * n)) != 0) ++n;
  return n;
}

}  // namespace

int c4_VarintSize(int32_t value) {
  if (value < 0) return 1 + GroupCount(~static_cast<uint32_t>(value));
  return GroupCount(static_cast<uint32_t>(value));
}

void c4_WriteVarint(uint8_t*& cursor, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  if (value < 0) {
    *cursor++ = 0;
    // Complementing, unlike negating, cannot overflow on the smallest int32_t. For -300, u becomes
    // 299 and the bytes are 00 02 AB.
    u = ~u;
  }
  for (int shift = 7 * (GroupCount(u) - 1); shift > 0; shift -= 7)
    *cursor++ = static_cast<uint8_t>((u >> shift) & 0x7F);
  *cursor++ = static_cast<uint8_t>(0x80 | (u & 0x7F));
}

int32_t c4_ReadVarint(const uint8_t*& cursor) {
  const uint8_t* p = cursor;
  bool negative = *p == 0;
  if (negative) ++p;
  uint32_t u = 0;
  while (!(*p & 0x80)) u = (u << 7) | *p++;
  u = (u << 7) | (*p++ & 0x7F);
  cursor = p;
  return static_cast<int32_t>(negative ? ~u : u);
}

bool c4_ReadVarint(const uint8_t*& cursor, const uint8_t* end, int32_t& value) {
  const uint8_t* p = cursor;
  if (p >= end) return false;
  bool negative = *p == 0;
  if (negative) ++p;
  uint64_t u = 0;
  for (;;) {
    if (p >= end) return false;
    uint8_t byte = *p++;
    // u has at most 31 bits before each shift, so 64 bits hold the result until it is checked.
    u = (u << 7) | (byte & 0x7F);
    // Both a value and the complement it stands for must fit in 31 bits.
    if (u > 0x7FFFFFFF) return false;
    if (byte & 0x80) break;
  }
  cursor = p;
  value = negative ? ~static_cast<int32_t>(u) : static_cast<int32_t>(u);
  return true;
}

uint32_t c4_GetBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void c4_PutBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

uint32_t c4_GetBigEndian24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

uint32_t c4_GetLittleEndian32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
