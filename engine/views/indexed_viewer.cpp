// c4_IndexedViewer.
#include "views/indexed_viewer.h"

#include <algorithm>

#include "core/row.h"
#include "core/sequence.h"
#include "core/value_ref.h"
#include "views/key_values.h"
#include "views/view_ops.h"
#include "views/viewer_access.h"

// Lookups and insertions binary-search the parent's own rows through c4_KeyValues and do not
// consult the map. The map is filled here from a sorted view of the parent, and afterwards
// RemoveRows alone edits it. A map that already has the parent's row count is taken as it stands,
// its entries unchecked.
c4_IndexedViewer::c4_IndexedViewer(const c4_View& parent, const c4_View& map, const c4_View& props,
                                   bool unique)
    : c4_ParentViewer(parent), map_(map), props_(props), unique_(unique) {
  (void)unique_;
  int n = parent_.GetSize();
  if (!HasMap() || map_.GetSize() == n) return;
  c4_View sorted = c4_SortOn(parent_, props_);
  map_.SetSize(n);
  // With parent keys 30, 10, 20 the map becomes 1, 2, 0.
  for (int i = 0; i < n; ++i) SetMapEntry(i, sorted.Sequence()->MapIndex(i, parent_.Sequence()));
}

// Capped so that a longer index property list cannot run past the parent's columns.
int c4_IndexedViewer::NumKeys() const {
  return std::min(props_.NumProperties(), parent_.NumProperties());
}

bool c4_IndexedViewer::HasMap() const {
  return map_.NumProperties() > 0 && map_.NthProperty(0).Type() == 'I';
}

int c4_IndexedViewer::MapEntry(int row) const {
  return c4_ValueRef(c4_Cursor(map_.Sequence(), row), map_.NthProperty(0)).GetInt();
}

void c4_IndexedViewer::SetMapEntry(int row, int value) const {
  c4_ValueRef(c4_Cursor(map_.Sequence(), row), map_.NthProperty(0)).SetInt(value);
}

int c4_IndexedViewer::Lookup(c4_Cursor key, int& count) {
  c4_Sequence& ks = *key.seq;
  int m = props_.NumProperties();
  // Checks every index property by id, and leaves count unset on failure.
  for (int i = 0; i < m; ++i)
    if (ks.PropIndex(props_.NthProperty(i).Id()) < 0) return -1;
  c4_KeyValues values;
  if (!values.FromKeyRow(key, parent_, NumKeys())) return -1;
  int p = values.LowerBound(parent_);
  // p can equal the parent's size; Matches is then false and count 0.
  count = values.Matches(parent_, p) ? 1 : 0;
  return p;
}

bool c4_IndexedViewer::SetItem(int row, int column, const c4_Bytes& value) {
  if (props_.FindProperty(template_.NthProperty(column).Id()) >= 0 && Holds(row, column, value))
    return true;
  return Write(row, column, value);
}

bool c4_IndexedViewer::InsertRows(int, c4_Cursor value, int) {
  c4_KeyValues key;
  key.FromSourceRow(value, parent_, NumKeys());
  int p = key.LowerBound(parent_);
  c4_Row row(*value);  // the source may be a row of the parent itself
  if (key.Matches(parent_, p))
    parent_.SetAt(p, row);
  else
    parent_.InsertAt(p, row, 1);
  return true;
}

bool c4_IndexedViewer::RemoveRows(int pos, int count) {
  if (count <= 0 || pos < 0 || pos + count > parent_.GetSize()) return false;
  parent_.RemoveAt(pos, count);
  if (!HasMap()) return true;
  // Runs backwards so that removing entry i leaves the entries still to visit in place. Removing
  // rows 1 and 2 turns map 3, 1, 0, 2 into 1, 0.
  for (int i = map_.GetSize() - 1; i >= 0; --i) {
    int v = MapEntry(i);
    if (v >= pos && v < pos + count)
      map_.RemoveAt(i);
    else if (v >= pos + count)
      SetMapEntry(i, v - count);
  }
  return true;
}
