// Range conditions answered by binary search on views kept in key order.
#include <algorithm>

#include "core/row.h"
#include "core/sequence.h"
#include "select_cmd.h"
#include "values.h"

// An ordered view of one key keeps its rows in order of its first column:
// there a -min or -max condition on that column bounds the rows that can
// match by binary search (the key's place), and only the rows in between
// are tested, by the other conditions only. Any other view is left to the
// scan.
void CvSelectQuery::NarrowOrderedRange(int& first, int& end) {
  c4_Sequence* seq = view_.Sequence();
  if (seq->NumOrderedKeys() == 0 || view_.NumProperties() == 0) return;
  c4_Property key = view_.NthProperty(0);
  for (auto& condition : conditions_) {
    if (condition->kind != kMin && condition->kind != kMax) continue;
    if (condition->props.NumProperties() != 1 || condition->props.NthProperty(0).Id() != key.Id())
      continue;
    c4_Row row;
    if (WriteValue(interp_, &row, key, condition->value.get()) != TCL_OK) {
      Tcl_ResetResult(interp_);  // the scan finds no match for it either
      continue;
    }
    int found = 0;
    int place = seq->PlaceOfKey(&row, found);
    if (place < 0) return;  // more than one key: not searched this way
    if (condition->kind == kMin)
      first = std::max(first, place);
    else
      end = std::min(end, place + (found > 0 ? 1 : 0));
    // The rows in order between the bounds are the ones that meet it.
    condition->bounded = true;
  }
  if (end < first) end = first;
}

// One unique key: the rows are in its order, and no two rows tie, so the
// order asked for is the rows' order or its reverse.
bool CvSelectQuery::SortsByOrderedKey(bool& reverse) {
  if (view_.Sequence()->NumOrderedKeys() != 1 || view_.NumProperties() == 0) return false;
  if (sortProps_.NumProperties() != 1 ||
      sortProps_.NthProperty(0).Id() != view_.NthProperty(0).Id())
    return false;
  // The key's own type decides the order; a name given with another type
  // sorts otherwise.
  if (sortProps_.NthProperty(0).Type() != view_.NthProperty(0).Type()) return false;
  reverse = reverseProps_.NumProperties() > 0;
  return true;
}
