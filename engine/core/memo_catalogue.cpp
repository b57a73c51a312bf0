/*
 * Decodes row gaps into strictly ascending row numbers.
 */
#include "core/memo_catalogue.h"

#include "core/varint.h"

bool c4_MemoCatalogue::Next(int& row) {
  int32_t gap = 0;
  if (AtEnd() || !c4_ReadVarint(p_, end_, gap) || gap < 0) return false;
  // From -1, gaps 0 and 2 give rows 0 and 3; 64 bits prevent overflow.
  row_ += 1 + int64_t{gap};
  if (row_ >= rows_) return false;
  row = static_cast<int>(row_);
  return true;
}
