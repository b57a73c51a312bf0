// c4_KeyValues: the key of one row, as the index viewers compare and hash it.
//
// An index viewer keys its parent on the parent's first k columns.  A key
// is taken either from a search key row, position by position (the key
// row's i-th property stands for the parent's i-th column, whatever its
// name), or from a row about to be stored in the parent, by property (the
// values the parent row will hold).  The values are copied, so a key stays
// valid while the parent changes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/cursor.h"
#include "core/view.h"

class c4_KeyValues {
 public:
  // The key row's first k values, position by position.  False when the
  // key row lacks one of the parent's first k properties (by id) or holds a
  // value of another kind than the parent's column (a nested table against
  // plain bytes): such a key cannot be used to narrow a search.
  bool FromKeyRow(c4_Cursor key, const c4_View& parent, int k);
  // The values that the parent's first k columns take from source's row
  // (matched by id; the type's default when source lacks the property).
  void FromSourceRow(c4_Cursor source, const c4_View& parent, int k);
  // Parent row `row`'s first k values.
  void FromParentRow(const c4_View& parent, int row, int k);

  int Size() const { return static_cast<int>(values_.size()); }

  // Whether parent row `row` exists and its first columns compare equal to
  // the key, each by the key value's type.
  bool Matches(const c4_View& parent, int row) const;
  // Sign of (parent row `row` - key) over the key columns, each by the
  // parent column's type.
  int CompareRow(const c4_View& parent, int row) const;
  // The first parent row that does not compare below the key (binary
  // search of a parent kept in key order); the parent's size when none.
  int LowerBound(const c4_View& parent) const;

  // The hash of the key: see the hash viewer.  Never 0.
  int32_t Hash() const;

 private:
  std::vector<c4_Bytes> values_;  // owned copies
  std::vector<char> types_;       // type letter of each value
};
