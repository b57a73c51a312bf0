// The numeric value formats: c4_FormatX (I), c4_FormatL (L), c4_FormatF (F)
// and c4_FormatD (D).
//
// Each keeps its values in one packed integer column (c4_ColOfInts) of
// adaptive width.  F values are packed by their 32-bit pattern, exactly like
// I values (a column of 0.0 has width 0); L and D columns hold 8-byte items
// and are 64 bits wide once they hold rows.
//
// Get returns the column's item buffer, valid until the next Get on the same
// handler; nothing on the read or fixed-width write path allocates.
#pragma once

#include "core/col_of_ints.h"
#include "core/handler.h"

class c4_FormatX : public c4_FormatHandler {
 public:
  c4_FormatX(const c4_Property& prop, c4_HandlerSeq& owner, int itemSize = 4);
  ~c4_FormatX() override;

  bool Load(int rows, const uint8_t** cursor, const uint8_t* end) override;
  void SwapBytes() override;
  void Accept(c4_FormatVisitor& visitor) override;
  // 0 for width 0, -1, -2, -4 for widths 1, 2, 4, else width / 8.
  int ItemSize(int row) override;
  // final: IntColumn() stands for it on the read path.
  const void* Get(int row, int& length) final;
  void Set(int row, const c4_Bytes& value) override;
  void Insert(int row, const c4_Bytes& value, int count) override;
  void Remove(int row, int count) override;
  c4_Column* ItemColumn(int row, bool create) override;
  void DropMapping() override;

  c4_ColOfInts& Column() { return column_; }

 protected:
  c4_ColOfInts column_;  // one entry per row; item size 4 or 8
};

// 8-byte formats: columns start at width 64.
class c4_FormatL : public c4_FormatX {
 public:
  c4_FormatL(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatL() override;
  bool Load(int rows, const uint8_t** cursor, const uint8_t* end) override;
};

class c4_FormatF : public c4_FormatX {
 public:
  c4_FormatF(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatF() override;
};

class c4_FormatD : public c4_FormatX {
 public:
  c4_FormatD(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatD() override;
  bool Load(int rows, const uint8_t** cursor, const uint8_t* end) override;
};
