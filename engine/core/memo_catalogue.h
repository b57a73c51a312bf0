// c4_MemoCatalogue: reads the memo catalogue of a byte-string column (see
// format_bytes.h for its layout), entry by entry, never past its end. The
// loader and the datafile check read catalogues through it alike.
#pragma once

#include <cstdint>

class c4_MemoCatalogue {
 public:
  // The catalogue's bytes [p, end) of a table of rows rows.
  c4_MemoCatalogue(const uint8_t* p, const uint8_t* end, int rows) : p_(p), end_(end), rows_(rows) {}

  // Whether every entry has been read.
  bool AtEnd() const { return p_ >= end_; }

  // Reads the next entry's gap and gives its row; the entry's column place
  // follows at Cursor(), for the caller to read (and advance the cursor
  // over). False at the end, on an incomplete or negative gap, or when the
  // row lies past the table's rows.
  bool Next(int& row);

  const uint8_t*& Cursor() { return p_; }
  const uint8_t* End() const { return end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  int rows_;
  int64_t row_ = -1;
};
