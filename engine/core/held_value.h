// c4_HeldValue: a value kept valid across further reads.
//
// A value fetched from a sequence may point into a buffer that the next read
// of that sequence reuses (a table's scratch buffer, a viewer's item buffer),
// and a nested-view value names a table that a viewer may drop on its next
// read (a group-by viewer rebuilds its subview per row).  Comparing such a
// value with another one read afterwards must therefore hold it: the bytes
// are copied and, for type V, a reference on the nested table is taken for
// the holder's lifetime.  Not copyable.
#pragma once

#include "core/bytes.h"

class c4_Sequence;

class c4_HeldValue {
 public:
  // Holds value, read by the rule of type letter type.  With copy false
  // the bytes are shared (for callers that know the buffer stays put); the
  // nested table of a V value is held either way.
  c4_HeldValue(char type, const c4_Bytes& value, bool copy = true);
  ~c4_HeldValue();
  c4_HeldValue(const c4_HeldValue&) = delete;
  c4_HeldValue& operator=(const c4_HeldValue&) = delete;

  const c4_Bytes& Bytes() const { return bytes_; }

 private:
  c4_Bytes bytes_;
  c4_Sequence* table_ = nullptr;  // referenced nested table of a V value, or null
};
