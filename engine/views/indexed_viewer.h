// c4_IndexedViewer: a parent view kept in order of its index properties,
// with a map view listing the parent's rows in index order.
//
// Lookups and insertions work as for the ordered viewer, with the index
// properties as the parent's leading key columns (m of them): the parent
// itself is searched by binary search in its current row order, and a row
// with an existing key overwrites that row.  Writes are passed to the
// parent without moving the row.
//
// The map (its first property, a 32-bit integer) is written at
// construction, when its row count differs from the parent's: map row i
// names the parent row that comes i-th in index order.  Afterwards it is
// kept consistent on removals only (entries of removed rows go, later
// entries shift down).  A map without an `I` first property is left alone.
// The unique flag is kept but not consulted.
#pragma once

#include "core/property.h"
#include "views/parent_viewer.h"

class c4_KeyValues;

class c4_IndexedViewer : public c4_ParentViewer {
 public:
  c4_IndexedViewer(const c4_View& parent, const c4_View& map, const c4_View& props,
                   bool unique);

  // -1 when the key row lacks an index property; else as the ordered
  // viewer.
  int Lookup(c4_Cursor key, int& count) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;
  bool InsertRows(int pos, c4_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

 private:
  int NumKeys() const;
  bool HasMap() const;
  int MapEntry(int row) const;
  void SetMapEntry(int row, int value) const;

  c4_View map_;
  c4_View props_;  // the index properties
  bool unique_;
};
