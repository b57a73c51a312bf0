#include "core/col_of_ints.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/varint.h"

namespace {

// Accessor tables by k: the number of significant bits of the width
// (0, 1, 2, 4, 8, 16, 32, 64 -> 0..7), plus 3 for the reversed 16, 32 and
// 64-bit variants (8, 9, 10).
const c4_ColOfInts::Getter kGetters[11] = {
    &c4_ColOfInts::Get_0b,  &c4_ColOfInts::Get_1b,  &c4_ColOfInts::Get_2b,
    &c4_ColOfInts::Get_4b,  &c4_ColOfInts::Get_8i,  &c4_ColOfInts::Get_16i,
    &c4_ColOfInts::Get_32i, &c4_ColOfInts::Get_64i, &c4_ColOfInts::Get_16r,
    &c4_ColOfInts::Get_32r, &c4_ColOfInts::Get_64r,
};
const c4_ColOfInts::Setter kSetters[11] = {
    &c4_ColOfInts::Set_0b,  &c4_ColOfInts::Set_1b,  &c4_ColOfInts::Set_2b,
    &c4_ColOfInts::Set_4b,  &c4_ColOfInts::Set_8i,  &c4_ColOfInts::Set_16i,
    &c4_ColOfInts::Set_32i, &c4_ColOfInts::Set_64i, &c4_ColOfInts::Set_16r,
    &c4_ColOfInts::Set_32r, &c4_ColOfInts::Set_64r,
};

// Width of the values 0..15.
const int kSmallWidths[16] = {0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Width of a stored column of 1..7 rows and 1..6 bytes. The padded sizes
// below make 1, 2 and 4 bits distinguishable from the wider widths; 0 marks
// a combination no writer produces.
const int kWidthFromSize[7][6] = {
    {8, 16, 1, 32, 2, 4},  // 1 row
    {4, 8, 1, 16, 2, 0},   // 2 rows
    {2, 4, 8, 1, 0, 16},   // 3 rows
    {2, 4, 0, 8, 1, 0},    // 4 rows
    {1, 2, 4, 0, 8, 0},    // 5 rows
    {1, 2, 4, 0, 0, 8},    // 6 rows
    {1, 2, 0, 4, 0, 0},    // 7 rows
};

// Saved byte size of 1..4 rows of 4, 2 and 1 bits.
const int kPaddedSize[3][4] = {
    {6, 1, 2, 2},  // 4 bits
    {5, 5, 1, 1},  // 2 bits
    {3, 3, 4, 5},  // 1 bit
};

// Index into the accessor tables for a valid width, or -1.
int WidthIndex(int bits) {
  switch (bits) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    case 64: return 7;
    default: return -1;
  }
}

}  // namespace

bool c4_ColOfInts::IsValidWidth(int bits) { return WidthIndex(bits) >= 0; }

c4_ColOfInts::c4_ColOfInts(c4_Backing* persist, int itemSize)
    : c4_Column(persist),
      getter_(&c4_ColOfInts::Get_0b),
      setter_(&c4_ColOfInts::Set_0b),
      width_(0),
      itemSize_(itemSize == 8 ? 8 : 4),
      rowCount_(0),
      item_{} {}

int c4_ColOfInts::ItemSize() const {
  if (width_ < 8) return -width_;
  return width_ >> 3;
}

void c4_ColOfInts::SetWidth(int bits) {
  int k = WidthIndex(bits);
  if (k < 0) return;
  if (k > 4 && Persist() && Persist()->SwapBytes()) k += 3;
  getter_ = kGetters[k];
  setter_ = kSetters[k];
  width_ = bits;
  direct_ = (k == 6 && itemSize_ == 4) || (k == 7 && itemSize_ == 8);
}

void c4_ColOfInts::SetRowCount(int n) {
  rowCount_ = n;
  if (n <= 0) return;
  int w = WidthFromSize(n, Size());
  if (!IsValidWidth(w)) {
    // Damaged: no writer produces this size. Take the widest width whose n
    // entries still lie within the bytes present, so that reads stay inside
    // the column and later writes widen it as usual.
    w = 64;
    while (w > 1 && int64_t{n} * w > int64_t{Size()} * 8) w >>= 1;
    if (int64_t{n} * w > int64_t{Size()} * 8) w = 0;
  }
  SetWidth(w);
}

int c4_ColOfInts::WidthOf(int64_t value) {
  int32_t v = static_cast<int32_t>(static_cast<uint64_t>(value));
  if (v >= 0 && v <= 15) return kSmallWidths[v];
  uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
  if (u >> 15) return 32;
  if (u >> 7) return 16;
  return 8;
}

int c4_ColOfInts::WidthFromSize(int rows, int bytes) {
  if (rows <= 0 || bytes <= 0) return 0;
  if (rows <= 7 && bytes <= 6) return kWidthFromSize[rows - 1][bytes - 1];
  int64_t w = int64_t{bytes} * 8 / rows;
  return w > INT32_MAX ? INT32_MAX : static_cast<int>(w);
}

int32_t c4_ColOfInts::SizeFor(int rows, int bits, bool pad) {
  if (rows <= 0) return 0;
  if (pad && rows <= 4 && (bits == 1 || bits == 2 || bits == 4))
    return kPaddedSize[bits == 4 ? 0 : bits == 2 ? 1 : 2][rows - 1];
  return static_cast<int32_t>((int64_t{rows} * bits + 7) >> 3);
}

// --- values in and out of the item buffer ---

int64_t c4_ColOfInts::ValueOf(const uint8_t* value) const {
  if (itemSize_ == 8) {
    int64_t v;
    std::memcpy(&v, value, 8);
    return v;
  }
  int32_t v;
  std::memcpy(&v, value, 4);
  return v;
}

void c4_ColOfInts::StoreItem(int64_t v) {
  if (itemSize_ == 8) {
    std::memcpy(item_, &v, 8);
  } else {
    int32_t v32 = static_cast<int32_t>(v);
    std::memcpy(item_, &v32, 4);
  }
}

const uint8_t* c4_ColOfInts::GetSlow(int row) {
  (this->*getter_)(row);
  return item_;
}

void c4_ColOfInts::SetItem(int row, const c4_Bytes& value) {
  if (value.Size() >= itemSize_) {
    SetItem(row, value.Contents());
    return;
  }
  uint8_t full[8] = {};
  if (value.Size() > 0) std::memcpy(full, value.Contents(), value.Size());
  SetItem(row, full);
}

void c4_ColOfInts::SetItem(int row, const uint8_t* value) {
  // A private copy: value may point into the item buffer, which the repack
  // below overwrites.
  uint8_t bytes[8];
  std::memcpy(bytes, value, itemSize_);
  int64_t v = ValueOf(bytes);
  // The narrower setters look at 32 bits only; a 64-bit value beyond that
  // range needs the full width in any column that is not yet 64 bits wide.
  bool beyond32 = itemSize_ == 8 && width_ < 64 && v != static_cast<int32_t>(v);
  if (!beyond32 && (this->*setter_)(row, bytes)) return;

  int w = beyond32 ? 64 : WidthOf(v);
  // A column of 64-bit values leaves width 0 straight for 64 bits.
  if (width_ == 0 && itemSize_ > 4) w = 8 * itemSize_;
  int32_t needed = SizeFor(rowCount_, w, false);
  // Every entry of a width-0 column is 0 whatever bytes it holds (a damaged
  // size can leave some): those bytes must not become values now.
  if (width_ == 0 && Size() > 0) DeleteBytes(0, Size());
  if (Size() < needed) InsertBytes(Size(), needed - Size(), width_ == 0);
  // Multi-byte entries must not straddle the gap.
  if (w > 8) DropGap();

  if (width_ == 0) {
    SetWidth(w);
  } else {
    // Repack from the last row down, so that wider entries never overwrite
    // narrower ones not yet read.
    Getter oldGetter = getter_;
    SetWidth(w);
    for (int r = rowCount_ - 1; r >= 0; --r) {
      (this->*oldGetter)(r);
      (this->*setter_)(r, item_);
    }
  }
  (this->*setter_)(row, bytes);
}

void c4_ColOfInts::InsertItems(int row, const c4_Bytes& value, int count) {
  if (count <= 0) return;
  bool zero = true;
  for (int i = 0; i < value.Size() && i < itemSize_; ++i)
    if (value.Contents()[i] != 0) zero = false;
  ResizeRows(row, count, zero);
  if (!zero)
    for (int i = 0; i < count; ++i) SetItem(row + i, value);
}

void c4_ColOfInts::RemoveItems(int row, int count) {
  if (count > 0) ResizeRows(row, -count, false);
}

void c4_ColOfInts::ResizeRows(int row, int n, bool clear) {
  if (n == 0) return;
  rowCount_ += n;
  if ((width_ & 7) == 0) {
    int bytes = width_ >> 3;
    if (n > 0)
      InsertBytes(row * bytes, n * bytes, clear);
    else
      DeleteBytes(row * bytes, -n * bytes);
    return;
  }

  int shift = width_ == 1 ? 3 : width_ == 2 ? 2 : 1;  // 2^shift entries a byte
  int start = row;
  if (n > 0) {
    int perByte = 1 << shift;
    int inserted = (n + perByte - 1) >> shift;
    int at = row >> shift;
    InsertBytes(at, inserted, clear);
    int within = row & (perByte - 1);
    if (within != 0) {
      // The byte that held row moved up; the entries before row go back to
      // the first inserted byte.
      uint8_t keep = static_cast<uint8_t>((1 << (within * width_)) - 1);
      uint8_t* moved = MakeWritable(at + inserted);
      uint8_t before = *moved & keep;
      *moved &= static_cast<uint8_t>(~keep);
      *MakeWritable(at) = before;
    }
    start = row + n;
    n -= inserted * perByte;  // the surplus of entries inserted, <= 0
  }
  if (n < 0) {
    // Shift the later entries down over the surplus (or removed) ones.
    for (int r = start; r < rowCount_; ++r) {
      (this->*getter_)(r - n);
      (this->*setter_)(r, item_);
    }
  }
  FixSize(false);
}

int32_t c4_ColOfInts::GetInt(int row) {
  GetItem(row);
  if (itemSize_ == 8) return static_cast<int32_t>(ValueOf(item_));
  int32_t v;
  std::memcpy(&v, item_, 4);
  return v;
}

namespace {

// In blocks of a fixed count, which compilers turn into vector code; a
// block's sum stays far within 32 bits for entries of up to 16 bits.
template <typename T>
int64_t SumPositiveRun(const uint8_t* p, int entries) {
  using Partial = std::conditional_t<sizeof(T) <= 2, int32_t, int64_t>;
  constexpr int kBlock = 64;
  int64_t sum = 0;
  int i = 0;
  for (; i + kBlock <= entries; i += kBlock) {
    Partial s = 0;
    for (int j = 0; j < kBlock; ++j) {
      T v;
      std::memcpy(&v, p + (i + j) * sizeof(T), sizeof(T));
      s += v > 0 ? v : 0;
    }
    sum += s;
  }
  for (; i < entries; ++i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    sum += v > 0 ? v : 0;
  }
  return sum;
}

// Sums over at least this many bytes of a column read in place from the
// mapping read the bytes by position instead, this many at a time.
constexpr int32_t kCopiedSum = 16384;
constexpr int32_t kCopiedRun = 65536;

// Sum of the positive ones of n signed bytes at p.
int64_t SumPositiveBytes(const uint8_t* p, int n) {
  int64_t sum = 0;
  int i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero, other = zero;
  auto positive = [&](int at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_andnot_si128(_mm_cmpgt_epi8(zero, x), x);  // negative bytes become 0
  };
  // Two chains of sums, so that one addition need not wait for the other.
  for (; i + 32 <= n; i += 32) {
    total = _mm_add_epi64(total, _mm_sad_epu8(positive(i), zero));
    other = _mm_add_epi64(other, _mm_sad_epu8(positive(i + 16), zero));
  }
  for (; i + 16 <= n; i += 16) total = _mm_add_epi64(total, _mm_sad_epu8(positive(i), zero));
  total = _mm_add_epi64(total, other);
  sum += _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
#endif
  return sum + SumPositiveRun<int8_t>(p + i, n - i);
}

// Sum of all entries of bits (1, 2 or 4) bits in the 8 bytes of x: fields
// are added pairwise into ever wider fields until each byte holds its own
// sum (at most 30, for two 4-bit entries), then the multiply adds all
// eight bytes into the top one (at most 240: nothing carries out of it).
inline uint64_t SumFields(uint64_t x, int bits) {
  const uint64_t k55 = 0x5555555555555555ull, k33 = 0x3333333333333333ull,
                 k0f = 0x0F0F0F0F0F0F0F0Full, k01 = 0x0101010101010101ull;
  if (bits == 1) x = (x & k55) + ((x >> 1) & k55);
  if (bits <= 2) x = (x & k33) + ((x >> 2) & k33);
  x = (x & k0f) + ((x >> 4) & k0f);
  return (x * k01) >> 56;
}

// Sum of the entries of bits bits in n bytes at p, sixteen bytes at a time
// where the machine has vector instructions, else eight.
uint64_t SumSubByteRun(const uint8_t* p, int n, int bits) {
  uint64_t sum = 0;
  int i = 0;
#ifdef __SSE2__
  {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k55 = _mm_set1_epi8(0x55), k33 = _mm_set1_epi8(0x33), k0f = _mm_set1_epi8(0x0F);
    // Each byte's entries added up into the byte, then the bytes' sums.
    auto sums = [&](int at) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      if (bits == 1) x = _mm_add_epi8(_mm_and_si128(x, k55), _mm_and_si128(_mm_srli_epi16(x, 1), k55));
      if (bits <= 2) x = _mm_add_epi8(_mm_and_si128(x, k33), _mm_and_si128(_mm_srli_epi16(x, 2), k33));
      x = _mm_add_epi8(_mm_and_si128(x, k0f), _mm_and_si128(_mm_srli_epi16(x, 4), k0f));
      return _mm_sad_epu8(x, zero);
    };
    __m128i total = zero, other = zero;
    for (; i + 32 <= n; i += 32) {
      total = _mm_add_epi64(total, sums(i));
      other = _mm_add_epi64(other, sums(i + 16));
    }
    for (; i + 16 <= n; i += 16) total = _mm_add_epi64(total, sums(i));
    total = _mm_add_epi64(total, other);
    sum += static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    sum += SumFields(x, bits);
  }
  if (i < n) {
    uint64_t x = 0;
    std::memcpy(&x, p + i, static_cast<size_t>(n - i));
    sum += SumFields(x, bits);
  }
  return sum;
}

// Native entry size in bytes (1, 2 or 4) of a getter that GetInts and
// SumPositive read in runs, 0 for any other.
int NativeBytes(c4_ColOfInts::Getter getter) {
  if (getter == &c4_ColOfInts::Get_8i) return 1;
  if (getter == &c4_ColOfInts::Get_16i) return 2;
  if (getter == &c4_ColOfInts::Get_32i) return 4;
  return 0;
}

}  // namespace

const uint8_t* c4_ColOfInts::RunForSum(int32_t at, int32_t& n, std::vector<uint8_t>& buffer) {
  if (!buffer.empty()) {
    n = std::min(n, static_cast<int32_t>(buffer.size()));
    // Not recorded as a failure: the column is read in place instead.
    if (Persist()->TryRead(Position() + at, buffer.data(), n)) return buffer.data();
    buffer.clear();
    return nullptr;
  }
  n = std::min(n, AvailAt(at));
  return ReadPointer(at);
}

int64_t c4_ColOfInts::SumPositive(int from, int to) {
  int64_t sum = 0;
  int bytes = NativeBytes(getter_);
  if (width_ >= 1 && width_ <= 4 && to > from) {
    // Entries are unsigned: the sum of all of them. Rows that share a byte
    // with rows outside the range are read one by one.
    int shift = width_ == 1 ? 3 : width_ == 2 ? 2 : 1;
    int perByte = 1 << shift;
    int row = from;
    for (; row < to && (row & (perByte - 1)) != 0; ++row) sum += GetSubByte(row, width_);
    int32_t at = row >> shift;
    int32_t end = to >> shift;
    std::vector<uint8_t> buffer;
    if (end - at >= kCopiedSum && ReadsInPlace()) buffer.resize(kCopiedRun);
    while (at < end) {
      int32_t n = end - at;
      const uint8_t* p = RunForSum(at, n, buffer);
      if (p == nullptr) continue;  // now from the column itself
      sum += static_cast<int64_t>(SumSubByteRun(p, n, width_));
      at += n;
    }
    for (row = std::max(row, end << shift); row < to; ++row) sum += GetSubByte(row, width_);
    return sum;
  }
  if (bytes == 0 || itemSize_ != 4) {
    for (int row = from; row < to; ++row) {
      int32_t v = GetInt(row);
      if (v > 0) sum += v;
    }
    return sum;
  }
  // Native entries of 8, 16 or 32 bits, summed run by contiguous run; an
  // entry split by a segment or gap boundary is read on its own.
  int row = from;
  std::vector<uint8_t> buffer;
  if (int64_t{to - from} * bytes >= kCopiedSum && ReadsInPlace()) buffer.resize(kCopiedRun);
  while (row < to) {
    int32_t at = row * bytes;
    int32_t n = (to - row) * bytes;
    const uint8_t* p = RunForSum(at, n, buffer);
    if (p == nullptr) continue;  // now from the column itself
    int entries = std::min(n / bytes, to - row);
    if (entries == 0) {
      int32_t v = GetInt(row++);
      if (v > 0) sum += v;
      continue;
    }
    if (bytes == 1) sum += SumPositiveBytes(p, entries);
    if (bytes == 2) sum += SumPositiveRun<int16_t>(p, entries);
    if (bytes == 4) sum += SumPositiveRun<int32_t>(p, entries);
    row += entries;
  }
  return sum;
}

void c4_ColOfInts::GetInts(int from, int count, int32_t* out) {
  int to = from + count;
  if (width_ == 0) {
    std::fill(out, out + count, 0);
    return;
  }
  if (width_ >= 1 && width_ <= 4) {
    int shift = width_ == 1 ? 3 : width_ == 2 ? 2 : 1;
    int mask = (1 << width_) - 1;
    int row = from;
    while (row < to) {
      // A run of whole bytes, from the byte that holds row.
      int32_t at = row >> shift;
      const uint8_t* p = ReadPointer(at);
      int32_t avail = AvailAt(at);
      int runEnd = static_cast<int>(std::min<int64_t>(to, (int64_t{at} + avail) << shift));
      for (; row < runEnd; ++row) {
        int within = row & ((1 << shift) - 1);
        *out++ = (p[(row >> shift) - at] >> (within * width_)) & mask;
      }
    }
    return;
  }
  int bytes = NativeBytes(getter_);
  if (bytes == 0 || itemSize_ != 4) {
    for (int row = from; row < to; ++row) *out++ = GetInt(row);
    return;
  }
  int row = from;
  while (row < to) {
    int32_t at = row * bytes;
    const uint8_t* p = ReadPointer(at);
    int entries = std::min(AvailAt(at) / bytes, to - row);
    if (entries == 0) {
      *out++ = GetInt(row++);  // split by a segment or gap boundary
      continue;
    }
    if (bytes == 1) {
      for (int i = 0; i < entries; ++i) out[i] = static_cast<int8_t>(p[i]);
    } else if (bytes == 2) {
      for (int i = 0; i < entries; ++i) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = v;
      }
    } else {
      std::memcpy(out, p, static_cast<size_t>(entries) * 4);
    }
    out += entries;
    row += entries;
  }
}

void c4_ColOfInts::SetInt(int row, int32_t value) { SetLong(row, value); }

int64_t c4_ColOfInts::GetLong(int row) {
  GetItem(row);
  return ValueOf(item_);
}

void c4_ColOfInts::SetLong(int row, int64_t value) {
  uint8_t bytes[8];
  if (itemSize_ == 8) {
    std::memcpy(bytes, &value, 8);
  } else {
    int32_t v32 = static_cast<int32_t>(value);
    std::memcpy(bytes, &v32, 4);
  }
  SetItem(row, bytes);
}

void c4_ColOfInts::FixSize(bool pad) {
  int32_t wanted = SizeFor(rowCount_, width_, pad);
  if (Size() > wanted)
    DeleteBytes(wanted, Size() - wanted);
  else if (Size() < wanted)
    InsertBytes(Size(), wanted - Size(), true);
}

void c4_ColOfInts::FlipEntries() {
  if (width_ < 16) return;
  int bytes = width_ >> 3;
  int32_t end = static_cast<int32_t>(int64_t{rowCount_} * bytes);
  if (end > Size()) end = Size() - Size() % bytes;
  for (int32_t at = 0; at < end;) {
    int32_t run = AvailAt(at);
    if (run > end - at) run = end - at;
    uint8_t* p = MakeWritable(at);
    for (int32_t i = 0; i + bytes <= run; i += bytes) {
      for (int a = 0, b = bytes - 1; a < b; ++a, --b) {
        uint8_t t = p[i + a];
        p[i + a] = p[i + b];
        p[i + b] = t;
      }
    }
    at += run;
  }
}

// --- accessors ---

void c4_ColOfInts::Get_0b(int) { StoreItem(0); }

uint8_t c4_ColOfInts::GetSubByte(int row, int bits) {
  int shift = bits == 1 ? 3 : bits == 2 ? 2 : 1;
  int within = row & ((1 << shift) - 1);
  uint8_t byte = *ReadPointer(row >> shift);
  return static_cast<uint8_t>((byte >> (within * bits)) & ((1 << bits) - 1));
}

bool c4_ColOfInts::SetSubByte(int row, int bits, const uint8_t* value) {
  int64_t v = ValueOf(value);
  int shift = bits == 1 ? 3 : bits == 2 ? 2 : 1;
  int within = row & ((1 << shift) - 1);
  int mask = ((1 << bits) - 1) << (within * bits);
  uint8_t* p = MakeWritable(row >> shift);
  unsigned placed = static_cast<unsigned>(v) << (within * bits);
  *p = static_cast<uint8_t>((*p & ~mask) | (placed & mask));
  uint32_t u = static_cast<uint32_t>(v);
  return u < (1u << bits);
}

void c4_ColOfInts::Get_1b(int row) { StoreItem(GetSubByte(row, 1)); }
void c4_ColOfInts::Get_2b(int row) { StoreItem(GetSubByte(row, 2)); }
void c4_ColOfInts::Get_4b(int row) { StoreItem(GetSubByte(row, 4)); }

void c4_ColOfInts::Get_8i(int row) { StoreItem(static_cast<int8_t>(*ReadPointer(row))); }

void c4_ColOfInts::Get_16i(int row) {
  int16_t v;
  std::memcpy(&v, ReadPointer(row * 2), 2);
  StoreItem(v);
}

void c4_ColOfInts::Get_32i(int row) {
  int32_t v;
  std::memcpy(&v, ReadPointer(row * 4), 4);
  StoreItem(v);
}

void c4_ColOfInts::Get_64i(int row) {
  int64_t v;
  std::memcpy(&v, ReadPointer(row * 8), 8);
  StoreItem(v);
}

void c4_ColOfInts::Get_16r(int row) {
  uint16_t v;
  std::memcpy(&v, ReadPointer(row * 2), 2);
  StoreItem(static_cast<int16_t>(c4_Swap16(v)));
}

void c4_ColOfInts::Get_32r(int row) {
  uint32_t v;
  std::memcpy(&v, ReadPointer(row * 4), 4);
  StoreItem(static_cast<int32_t>(c4_Swap32(v)));
}

void c4_ColOfInts::Get_64r(int row) {
  uint64_t v;
  std::memcpy(&v, ReadPointer(row * 8), 8);
  StoreItem(static_cast<int64_t>(c4_Swap64(v)));
}

bool c4_ColOfInts::Set_0b(int, const uint8_t* value) {
  return static_cast<int32_t>(ValueOf(value)) == 0;
}

bool c4_ColOfInts::Set_1b(int row, const uint8_t* value) { return SetSubByte(row, 1, value); }
bool c4_ColOfInts::Set_2b(int row, const uint8_t* value) { return SetSubByte(row, 2, value); }
bool c4_ColOfInts::Set_4b(int row, const uint8_t* value) { return SetSubByte(row, 4, value); }

bool c4_ColOfInts::Set_8i(int row, const uint8_t* value) {
  int32_t v = static_cast<int32_t>(ValueOf(value));
  *MakeWritable(row) = static_cast<uint8_t>(v);
  return v == static_cast<int8_t>(v);
}

bool c4_ColOfInts::Set_16i(int row, const uint8_t* value) {
  int32_t v = static_cast<int32_t>(ValueOf(value));
  int16_t low = static_cast<int16_t>(v);
  std::memcpy(MakeWritable(row * 2), &low, 2);
  return v == low;
}

bool c4_ColOfInts::Set_32i(int row, const uint8_t* value) {
  int32_t v = static_cast<int32_t>(ValueOf(value));
  std::memcpy(MakeWritable(row * 4), &v, 4);
  return true;
}

bool c4_ColOfInts::Set_64i(int row, const uint8_t* value) {
  int64_t v = ValueOf(value);
  std::memcpy(MakeWritable(row * 8), &v, 8);
  return true;
}

bool c4_ColOfInts::Set_16r(int row, const uint8_t* value) {
  int32_t v = static_cast<int32_t>(ValueOf(value));
  uint16_t swapped = c4_Swap16(static_cast<uint16_t>(v));
  std::memcpy(MakeWritable(row * 2), &swapped, 2);
  return v == static_cast<int16_t>(v);
}

bool c4_ColOfInts::Set_32r(int row, const uint8_t* value) {
  uint32_t swapped = c4_Swap32(static_cast<uint32_t>(ValueOf(value)));
  std::memcpy(MakeWritable(row * 4), &swapped, 4);
  return true;
}

bool c4_ColOfInts::Set_64r(int row, const uint8_t* value) {
  uint64_t swapped = c4_Swap64(static_cast<uint64_t>(ValueOf(value)));
  std::memcpy(MakeWritable(row * 8), &swapped, 8);
  return true;
}
