/*
 * Pairs one IncRef with one DecRef on the table whose pointer is read out of a V value's bytes.
 */
#include "core/held_value.h"

#include <cstring>

#include "core/sequence.h"

c4_HeldValue::c4_HeldValue(char type, const c4_Bytes& value, bool copy)
    : bytes_(value.Contents(), value.Size(), copy || type == 'V') {
  // Bytes too short for a pointer leave table_ null, so nothing is released later.
  if (type == 'V' && bytes_.Size() >= static_cast<int>(sizeof table_)) {
    std::memcpy(&table_, bytes_.Contents(), sizeof table_);
    if (table_) table_->IncRef();
  }
}

c4_HeldValue::~c4_HeldValue() {
  if (table_) table_->DecRef();
}
