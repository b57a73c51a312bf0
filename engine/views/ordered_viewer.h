// c4_OrderedViewer: a parent view kept in order of its first k columns,
// with unique keys.
//
// The parent's rows are shown as they are; the viewer keeps them sorted by
// its key columns (the parent's first k) as rows come and go through it:
//   - a search key row is found by binary search (the key row's i-th
//     property stands for the parent's i-th column);
//   - an inserted row goes to its key's place, whatever position it was
//     given, or overwrites the row that already has its key;
//   - a write that changes a key moves the row to its new place (merging it
//     with a row that already has that key);
//   - removals are passed to the parent.
// The binary search compares the key columns only, so rows with equal keys
// are never passed over whatever their other values.
#pragma once

#include "views/parent_viewer.h"

class c4_KeyValues;

class c4_OrderedViewer : public c4_ParentViewer {
 public:
  c4_OrderedViewer(const c4_View& parent, int numKeys);

  // The key's place and count 1 when the row there has the key, else count
  // 0; -1 when the key row lacks a key property.
  int Lookup(c4_Cursor key, int& count) override;
  // NumKeys: the rows are kept in the order of the keys.
  int NumOrderedKeys() override { return numKeys_; }
  bool SetItem(int row, int column, const c4_Bytes& value) override;
  // Inserts one copy of the source row (pos and count are not used).
  bool InsertRows(int pos, c4_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

  // The number of key columns (the parent's first ones).
  int NumKeys() const { return numKeys_; }

 private:
  // The position for key and whether the row there has it.
  int Place(const c4_KeyValues& key, bool& found);

  int numKeys_;
};
