// Byte encodings of the engine, in one place.
//
// Varints. Every size, position, count and row gap that a serialised
// structure or a memo catalogue holds is a 32-bit signed value written as:
//   - for a negative value only, a sign byte 0x00, after which the bitwise
//     complement of the value is encoded (so -1 is 0x00 0x80);
//   - the non-negative number in groups of 7 bits, most significant group
//     first, without a leading empty group; bit 7 is clear on every byte but
//     the last, where it is set.
// Examples: 0 -> 80, 5 -> 85, 127 -> FF, 128 -> 01 80, 300 -> 02 AC.
// A non-negative value never starts with 0x00 (0 itself is 0x80), which is
// what lets the sign byte be told apart.
//
// Fixed-width fields. Numbers inside datafile markers are big-endian; the
// root position of the old-format header is little-endian. Integer column
// entries are stored in the writer's byte order and swapped with the
// c4_Swap helpers when the datafile's order differs from the machine's.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstdint>

// Longest encoding of one value: a sign byte and five 7-bit groups.
constexpr int kMaxVarintBytes = 6;

// Number of bytes c4_WriteVarint produces for value.
int c4_VarintSize(int32_t value);

// Writes value at cursor and advances the cursor past it.
// REQUIRES: room for c4_VarintSize(value) (at most kMaxVarintBytes) bytes.
void c4_WriteVarint(uint8_t*& cursor, int32_t value);

// Reads one value at cursor, stopping at the first byte with bit 7 set, and
// advances the cursor past it. Values of more than 32 bits wrap silently.
// REQUIRES: the bytes contain a stop byte (bit 7 set) at or after cursor;
// use the bounded form for data that may be damaged.
int32_t c4_ReadVarint(const uint8_t*& cursor);

// Bounded read: like the form above but never looks at end or beyond.
// On success stores the value, advances the cursor and returns true.
// Returns false, leaving cursor and value alone, when the bytes end before a
// stop byte or the encoded number does not fit in 32 bits.
bool c4_ReadVarint(const uint8_t*& cursor, const uint8_t* end, int32_t& value);

// Big-endian 32-bit fields (marker words).
uint32_t c4_GetBigEndian32(const uint8_t* p);
void c4_PutBigEndian32(uint8_t* p, uint32_t value);
// Big-endian 24-bit field (the count of a skip or commit marker).
uint32_t c4_GetBigEndian24(const uint8_t* p);
// Little-endian 32-bit field (the root position of an old-format header).
uint32_t c4_GetLittleEndian32(const uint8_t* p);

// Byte order reversal of one entry.
inline uint16_t c4_Swap16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t c4_Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t c4_Swap64(uint64_t v) { return __builtin_bswap64(v); }
