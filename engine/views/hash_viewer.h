// c4_HashViewer: a parent view with unique keys found through a hash map.
//
// The key is the parent's first k columns.  The map view (integer
// properties `_H` and `_R`, usually stored next to the parent so that it
// persists) is an open-addressing table of c slots, c a power of two of at
// least 4, plus one last row:
//
//   slot, empty      _H 0                       _R -1
//   slot, in use     _H hash of the row (!= 0)  _R parent row number (>= 0)
//   slot, deleted    _H -1                      _R -1
//   last row (c)     _H probing polynomial      _R number of deleted slots
//
// Probing starts at slot (NOT hash) AND (c - 1) and steps by an increment
// that is doubled (reduced by the table's polynomial) after every probe.
// The table grows (to the smallest size above twice the rows) when used
// plus deleted slots reach two thirds of it, and shrinks when fewer than a
// third are used; it never exceeds 2^30 slots.  The row hash, polynomials
// and layout fix the contents of stored maps, which later runs reuse.
//
// Through the viewer keys stay unique: inserting a row whose key exists
// overwrites that row, and giving a row another row's key removes the
// other row.  A map that does not fit the parent (wrong size or polynomial,
// no `_H` in its last row, not more rows than the parent) is rebuilt, at
// construction and whenever it is found changed by someone else.
#pragma once

#include <cstdint>

#include "core/property.h"
#include "views/parent_viewer.h"

class c4_KeyValues;

class c4_HashViewer : public c4_ParentViewer {
 public:
  c4_HashViewer(const c4_View& parent, const c4_View& map, int numKeys);

  // The row with the key (count 1), or count 0; -1 when the key row lacks
  // a key property.
  int Lookup(c4_Cursor key, int& count) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;
  // Inserts one copy of the source row (pos is kept, count is not used),
  // or overwrites the row that has its key.
  bool InsertRows(int pos, c4_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

  // The probing polynomial of a table of `slots` slots, 0 for a size that
  // is not a power of two from 4 to 2^30.
  static int32_t Polynomial(int slots);

 private:
  int Slots() const;  // c
  // Whether the map is a table of a valid size with its polynomial.
  bool MapFits() const;
  // Rebuilds a map that no longer fits (changed by someone else).
  void CheckMap();
  int32_t HashOf(int slot) const;
  int32_t RowOf(int slot) const;
  void SetSlot(int slot, int32_t hash, int32_t row);
  int32_t Deleted() const;
  void SetDeleted(int32_t n);

  // The slot holding key (in use, same hash, matching row), else where it
  // would go (the first deleted slot on the way, or the empty slot that
  // ended the probe); -1 when there is neither.
  int Probe(int32_t hash, const c4_KeyValues& key);
  // The parent row with key, or -1.
  int Find(const c4_KeyValues& key);
  void EnterRow(int row);
  void ForgetRow(int row);
  // Rebuilds the map for n rows; false (nothing changed) when that would
  // need more than 2^30 slots.
  bool Resize(int n);
  // Shifts every slot's row number >= from by delta.
  void ShiftRows(int from, int delta);
  // Removes the pending rows from the parent (with parentPending_) and
  // writes the pending renumbering.
  void ApplyPendingRemovals();

  c4_View map_;
  int numKeys_;
  c4_Property hashProp_;  // _H
  c4_Property rowProp_;   // _R
  bool rebuilding_ = false;  // inside Resize
  // Rows removed one by one at removedAt_ whose renumbering of the slots
  // is pending: a stored row r >= removedAt_ stands for
  // max(removedAt_, r - removed_), what removed_ single shifts give.  With
  // parentPending_ the rows are still in the parent too, so stored rows
  // name parent rows as they are; otherwise (a blocked parent) the parent
  // lost them one by one and RowOf renumbers as it reads.  Doing the
  // work once per removal instead of once per row keeps removing n rows
  // linear instead of quadratic.
  int removedAt_ = 0;
  int32_t removed_ = 0;
  bool parentPending_ = false;
  int32_t Renumbered(int32_t r) const;
};
