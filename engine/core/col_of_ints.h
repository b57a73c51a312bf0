// c4_ColOfInts: integers packed into a column at an adaptive width.
//
// Every entry has the same width: 0, 1, 2 or 4 bits (unsigned) or 8, 16,
// 32 or 64 bits (signed), the narrowest that holds every value written so
// far. Writing a value that does not fit widens the column and repacks all
// entries; columns never narrow by themselves. The width of a stored column
// is not recorded: it is recovered from the row count and the byte size
// (WidthFromSize), which is why saved columns are first brought to their
// exact, or for 1..4 rows of 1, 2 or 4 bits padded, size (FixSize).
//
// Entry layout of row i: width 1 in byte i/8 at bit i%8; width 2 in byte
// i/4 at bit 2*(i%4); width 4 in byte i/2, low nibble for even i; widths 8
// and up in bytes i*w/8 .. i*w/8 + w/8 - 1, in the datafile's byte order.
// When that order differs from the machine's (the strategy's swapBytes),
// widths of 16 bits and more use the reversed accessors.
//
// Values are seen by callers as itemSize bytes (4: 32-bit signed, 8: 64-bit
// signed) in native order; float and double columns pack their bit
// patterns the same way.
//
// Owned by its format handler; used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/column.h"

class c4_ColOfInts : public c4_Column {
 public:
  // itemSize is 4 or 8 (anything else is taken as 4).
  explicit c4_ColOfInts(c4_Backing* persist = nullptr, int itemSize = 4);

  int RowCount() const { return rowCount_; }
  // Stores n; for n above 0 re-derives the width from n and Size().
  // A size and row count that give no valid width (a damaged datafile)
  // get the widest width whose entries all lie within the bytes present.
  void SetRowCount(int n);

  // Current entry width in bits.
  int Width() const { return width_; }
  // Picks the accessors for bits (0, 1, 2, 4, 8, 16, 32 or 64; any other
  // value is ignored). Widths of 16 and up use the reversed accessors when
  // the column's strategy has swapBytes set.
  void SetWidth(int bits);
  // Size of one value as callers see it: 4 or 8 bytes.
  int ValueSize() const { return itemSize_; }
  // Size of one entry as the formats report it: 0 for width 0, -1, -2, -4
  // for widths 1, 2, 4, width / 8 bytes from 8 bits on.
  int ItemSize() const;

  // Bits needed for v: 0 for 0, 1 for 1, 2 for 2..3, 4 for 4..15, else 8,
  // 16 or 32 (signed). Only the low 32 bits of v are looked at.
  static int WidthOf(int64_t v);
  // Width recovered from a stored column of rows (> 0) entries and bytes
  // bytes: 8 * bytes / rows, or for rows <= 7 and bytes 1..6 the value of
  // the small-size table (0 where no writer produces the combination). A
  // result that is not 0 or a power of two up to 64 marks a damaged column.
  static int WidthFromSize(int rows, int bytes);
  // Whether bits is a width a column can have: 0, 1, 2, 4, 8, 16, 32 or 64.
  static bool IsValidWidth(int bits);
  // Byte size a column of rows entries of width bits is saved with: the
  // exact ceil(rows * bits / 8), or with pad the table size for 1..4 rows
  // of 1, 2 or 4 bits.
  static int32_t SizeFor(int rows, int bits, bool pad);

  // Runs the getter: the value of row in the item buffer, ValueSize()
  // bytes long, valid until the next GetItem.
  // REQUIRES: 0 <= row < RowCount().
  const uint8_t* GetItem(int row) {
    // Entries as wide as the value, in native order, are copied here
    // without the accessor call: the usual case of scans.
    if (direct_) {
      std::memcpy(item_, ReadPointer(row * itemSize_), itemSize_ == 8 ? 8 : 4);
      return item_;
    }
    return GetSlow(row);
  }
  // Where row's value lies in the column when the entries are the values
  // themselves (native order, ValueSize() bytes each), else null: the
  // bytes GetItem would copy, valid until the column changes.
  // REQUIRES: 0 <= row < RowCount().
  const uint8_t* ValueAddress(int row) { return direct_ ? ReadPointer(row * itemSize_) : nullptr; }
  const uint8_t* GetItem(int row, int& length) {
    length = itemSize_;
    return GetItem(row);
  }
  // Writes ValueSize() bytes of value (missing bytes count as zero) to row,
  // widening and repacking the column when the value does not fit.
  void SetItem(int row, const c4_Bytes& value);
  void SetItem(int row, const uint8_t* value);
  // Inserts count rows at row, each holding value.
  void InsertItems(int row, const c4_Bytes& value, int count);
  // Removes count rows at row.
  void RemoveItems(int row, int count);
  // n > 0 inserts n rows at row (zeroed when clear), n < 0 removes -n.
  void ResizeRows(int row, int n, bool clear);

  // Convenience accessors for integer columns (sizes, offsets, counts).
  int32_t GetInt(int row);
  void SetInt(int row, int32_t value);
  int64_t GetLong(int row);
  void SetLong(int row, int64_t value);

  // Sum of the entries of rows [from, to) that are above 0, as GetInt
  // reads them; whole runs of bytes at a time where the layout allows.
  // REQUIRES: 0 <= from <= to <= RowCount().
  int64_t SumPositive(int from, int to);
  // The values of rows [from, from + count), as GetInt reads them, into
  // out: whole runs of bytes at a time for native entries of 1 to 32 bits.
  // REQUIRES: 0 <= from, count >= 0, from + count <= RowCount().
  void GetInts(int from, int count, int32_t* out);

  // Brings the byte size to SizeFor(RowCount(), Width(), pad): cuts at the
  // end or extends with zero bytes.
  void FixSize(bool pad);
  // Reverses the bytes of every entry of 16, 32 or 64 bits in place.
  void FlipEntries();

  // The accessors by width: getters leave the value in the item buffer,
  // setters store the low bits and report whether the value fits. Native
  // order, and reversed ("r") order for 16, 32 and 64 bits.
  void Get_0b(int row);
  void Get_1b(int row);
  void Get_2b(int row);
  void Get_4b(int row);
  void Get_8i(int row);
  void Get_16i(int row);
  void Get_32i(int row);
  void Get_64i(int row);
  void Get_16r(int row);
  void Get_32r(int row);
  void Get_64r(int row);
  bool Set_0b(int row, const uint8_t* value);
  bool Set_1b(int row, const uint8_t* value);
  bool Set_2b(int row, const uint8_t* value);
  bool Set_4b(int row, const uint8_t* value);
  bool Set_8i(int row, const uint8_t* value);
  bool Set_16i(int row, const uint8_t* value);
  bool Set_32i(int row, const uint8_t* value);
  bool Set_64i(int row, const uint8_t* value);
  bool Set_16r(int row, const uint8_t* value);
  bool Set_32r(int row, const uint8_t* value);
  bool Set_64r(int row, const uint8_t* value);

  using Getter = void (c4_ColOfInts::*)(int);
  using Setter = bool (c4_ColOfInts::*)(int, const uint8_t*);

 private:
  const uint8_t* GetSlow(int row);
  // Where SumPositive finds the bytes [at, at + n) of a long range: a copy
  // read from the file into buffer for a column read in place from the
  // mapping (copying them costs less than mapping in their pages), else
  // the column's own run at at, n cut to its length. Null when the copy
  // cannot be read.
  const uint8_t* RunForSum(int32_t at, int32_t& n, std::vector<uint8_t>& buffer);
  int64_t ValueOf(const uint8_t* value) const;
  void StoreItem(int64_t v);
  bool SetSubByte(int row, int bits, const uint8_t* value);
  uint8_t GetSubByte(int row, int bits);

  Getter getter_;     // accessors for the current width
  Setter setter_;
  int width_;         // bits per entry
  int itemSize_;      // 4 or 8
  int rowCount_;      // number of entries
  bool direct_ = false;  // native entries of itemSize_ bytes (GetItem)
  alignas(8) uint8_t item_[8];  // where the getter leaves its value
};
