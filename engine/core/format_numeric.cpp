/*
 * Holds a numeric property's values in one packed column, to which c4_FormatX forwards the row
 * operations. The L, F and D classes differ in item size, 8 or 4 bytes, and in how the column
 * starts: L and D set a 64-bit width at construction, F does not.
 */
#include "core/format_numeric.h"

#include "core/format_visitor.h"
#include "core/handler_seq.h"

c4_FormatX::c4_FormatX(const c4_Property& prop, c4_HandlerSeq& owner, int itemSize)
    : c4_FormatHandler(prop, owner), column_(owner.Persist(), itemSize) {
  SetIntColumn(&column_);
}

c4_FormatX::~c4_FormatX() = default;

void c4_FormatX::Accept(c4_FormatVisitor& visitor) { visitor.Numeric(*this); }

bool c4_FormatX::Load(int rows, const uint8_t** cursor, const uint8_t* end) {
  bool ok = true;
  if (cursor) ok = column_.ReadPlace(*cursor, end);
  // Set after the place is read, since the entry width follows from rows and size, and set even
  // when reading failed.
  column_.SetRowCount(rows);
  return ok;
}

void c4_FormatX::SwapBytes() { column_.FlipEntries(); }

int c4_FormatX::ItemSize(int) { return column_.ItemSize(); }

const void* c4_FormatX::Get(int row, int& length) { return column_.GetItem(row, length); }

void c4_FormatX::Set(int row, const c4_Bytes& value) { column_.SetItem(row, value); }

void c4_FormatX::Insert(int row, const c4_Bytes& value, int count) {
  if (count > 0) column_.InsertItems(row, value, count);
}

void c4_FormatX::Remove(int row, int count) {
  if (count > 0) column_.RemoveItems(row, count);
}

// All rows share one column, so row and create make no difference.
c4_Column* c4_FormatX::ItemColumn(int, bool) { return &column_; }

void c4_FormatX::DropMapping() { column_.DropSegments(); }

namespace {

// L and D columns are 64 bits wide from the start: give an empty column of
// `rows` rows its zero bytes, so that the width derived from rows and size
// is 64.
void StartWide(c4_ColOfInts& column, int rows, const uint8_t** cursor) {
  // Three rows get 24 bytes, 192 bits, so 64 per row. The upper limit keeps rows * 8 within int.
  if (!cursor && rows > 0 && rows <= INT32_MAX / 8) column.InsertBytes(0, rows * 8, true);
}

}  // namespace

c4_FormatL::c4_FormatL(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatX(prop, owner, 8) {
  column_.SetWidth(64);
}

c4_FormatL::~c4_FormatL() = default;

bool c4_FormatL::Load(int rows, const uint8_t** cursor, const uint8_t* end) {
  StartWide(column_, rows, cursor);
  return c4_FormatX::Load(rows, cursor, end);
}

c4_FormatF::c4_FormatF(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatX(prop, owner, 4) {}

c4_FormatF::~c4_FormatF() = default;

c4_FormatD::c4_FormatD(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatX(prop, owner, 8) {
  column_.SetWidth(64);
}

c4_FormatD::~c4_FormatD() = default;

bool c4_FormatD::Load(int rows, const uint8_t** cursor, const uint8_t* end) {
  // Must precede the base Load, whose SetRowCount needs the bytes in place.
  StartWide(column_, rows, cursor);
  return c4_FormatX::Load(rows, cursor, end);
}
