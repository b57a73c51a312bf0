// c4_BlockedViewer: one large view kept as many small blocks.
//
// The parent is a block table whose subview property `_B` holds the
// blocks.  With z data blocks the table has z + 1 rows: rows 0 .. z-1 are
// the blocks, row z holds the z - 1 separator rows.  The blocked view shows
// block 0, separator 0, block 1, separator 1, ..., block z-1: every
// separator is a full row of the view, so a block can be split or merged
// by moving one row in or out of the separator view.  Block and separator
// views share the structure of `_B`; the blocked view's columns are block
// 0's when the viewer is made.
//
// A block that grows beyond 1000 rows is split (a bulk insertion is first
// cut from its end into blocks of 1001 rows; appending at the end splits at
// row 999, so sequential filling leaves full blocks of 999 rows); a block
// that a removal leaves below 500 rows is merged with a neighbour.  Every
// insertion or removal thus touches a few small tables, and the block
// table can be stored like any other view.  The last block used is cached
// so that sequential reads locate each block once.
//
// A block table with fewer than two rows is given two (one empty block and
// an empty separator view); a separator view with fewer rows than the
// blocks need is padded with empty rows.  Offsets are computed from the
// blocks when the viewer is made and again before every insertion or
// removal; a block table changed other than through this viewer shows its
// old offsets to reads until then (reads never go outside a block).
#pragma once

#include <cstdint>
#include <vector>

#include "core/property.h"
#include "views/custom_viewer.h"

class c4_BlockedViewer : public c4_CustomViewer {
 public:
  explicit c4_BlockedViewer(const c4_View& blocks);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;
  bool InsertRows(int pos, c4_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

  // Rows above which a block is split, below which it is merged, and from
  // which a bulk insertion is cut into blocks of kBulkBlock + 1 rows.
  static constexpr int kMaxBlock = 1000;
  static constexpr int kMinBlock = 500;
  static constexpr int kBulkLimit = 2000;
  static constexpr int kBulkBlock = 1000;

 private:
  // Computes the offsets from the blocks (and gives the table its block and
  // separator rows when missing).  Run before every insertion and removal,
  // so that a block table changed behind this viewer's back is never
  // changed at positions its blocks do not have.
  void Fit();
  int NumBlocks() const { return static_cast<int>(offsets_.size()); }  // z
  // The view of block i (i = z: the separator view).
  c4_View Block(int i) const;
  int BlockSize(int i) const { return Block(i).GetSize(); }
  // Position p of the blocked view -> block i and the position inside it
  // (a separator's position lands one past the end of its block).
  int Locate(int& p) const;
  // The cached block view for row r, and r's position in it.
  c4_View& CachedAt(int r, int& inBlock);
  void Invalidate(int i);
  void Split(int i, int r);
  void Merge(int i);
  void AddToOffsets(int from, int delta);

  c4_View blocks_;
  c4_Property sub_;                // _B
  c4_View template_;
  std::vector<int32_t> offsets_;   // offsets[i]: position of separator i
  int lastBase_ = -1;
  int lastLimit_ = -1;
  int lastSlot_ = -1;
  c4_View last_;
};
