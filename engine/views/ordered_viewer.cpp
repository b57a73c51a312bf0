// c4_OrderedViewer.
#include "views/ordered_viewer.h"

#include "core/row.h"
#include "views/key_values.h"
#include "views/viewer_access.h"

c4_OrderedViewer::c4_OrderedViewer(const c4_View& parent, int numKeys)
    : c4_ParentViewer(parent), numKeys_(numKeys < 0 ? 0 : numKeys) {}

int c4_OrderedViewer::Place(const c4_KeyValues& key, bool& found) {
  // p equals the parent's size when every row is below the key; Matches also tests that the row
  // exists, so no bounds check is needed here.
  int p = key.LowerBound(parent_);
  found = key.Matches(parent_, p);
  return p;
}

int c4_OrderedViewer::Lookup(c4_Cursor key, int& count) {
  c4_KeyValues values;
  if (!values.FromKeyRow(key, parent_, numKeys_)) return -1;
  bool found;
  int p = Place(values, found);
  count = found ? 1 : 0;
  return p;
}

bool c4_OrderedViewer::SetItem(int row, int column, const c4_Bytes& value) {
  if (row < 0 || row >= parent_.GetSize()) return false;
  bool isKey = column < numKeys_;
  if (isKey && Holds(row, column, value)) return true;
  if (!Write(row, column, value)) return false;
  if (isKey) {
    // The row moves to its new key's place.
    c4_Row copy(parent_[row]);
    RemoveRows(row, 1);
    InsertRows(0, &copy, 1);
  }
  return true;
}

bool c4_OrderedViewer::InsertRows(int, c4_Cursor value, int) {
  // The key as the parent row will hold it (by property, not by position).
  c4_KeyValues key;
  key.FromSourceRow(value, parent_, numKeys_);
  bool found;
  int p = Place(key, found);
  c4_Row row(*value);  // the source may be a row of the parent itself
  if (found)
    parent_.SetAt(p, row);
  else
    parent_.InsertAt(p, row, 1);
  return true;
}

bool c4_OrderedViewer::RemoveRows(int pos, int count) {
  if (count <= 0 || pos < 0 || pos + count > parent_.GetSize()) return false;
  parent_.RemoveAt(pos, count);
  return true;
}
