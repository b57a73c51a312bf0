// c4_BlockedViewer.
#include "views/blocked_viewer.h"

#include "core/row.h"
#include "core/value_ref.h"
#include "views/viewer_access.h"

c4_BlockedViewer::c4_BlockedViewer(const c4_View& blocks) : blocks_(blocks), sub_('V', "_B") {
  Fit();
  template_ = Block(0).Clone();
}

void c4_BlockedViewer::Fit() {
  // Without a _B column every block would be a new empty table each time.
  if (blocks_.FindProperty(sub_.Id()) < 0) blocks_.AddProperty(sub_);
  if (blocks_.GetSize() < 2) blocks_.SetSize(2);
  if (blocks_.FindProperty(sub_.Id()) < 0 || blocks_.GetSize() < 2) {
    // A table that refuses the change (a read-only view) holds no blocks:
    // the viewer is empty and takes no rows.
    offsets_.clear();
    Invalidate(0);
    return;
  }
  int z = blocks_.GetSize() - 1;
  std::vector<int32_t> offsets;
  int total = 0;
  for (int i = 0; i < z; ++i) {
    total += BlockSize(i);
    offsets.push_back(total + i);
  }
  c4_View seps = Block(z);
  if (seps.GetSize() < z - 1) seps.SetSize(z - 1);
  if (offsets != offsets_) {
    offsets_.swap(offsets);
    Invalidate(0);
  }
}

c4_View c4_BlockedViewer::Block(int i) const {
  // A table shortened behind this viewer's back has no such row.
  if (i < 0 || i >= blocks_.GetSize()) return c4_View();
  return c4_ValueRef(c4_Cursor(blocks_.Sequence(), i), sub_).GetView();
}

c4_View c4_BlockedViewer::GetTemplate() { return template_; }

int c4_BlockedViewer::GetSize() { return offsets_.empty() ? 0 : offsets_.back(); }

int c4_BlockedViewer::Locate(int& p) const {
  int lo = 0;
  int hi = NumBlocks() - 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (offsets_[mid] >= p)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (hi > 0) p -= offsets_[hi - 1] + 1;
  return hi;
}

c4_View& c4_BlockedViewer::CachedAt(int r, int& inBlock) {
  if (r < lastBase_ || r >= lastLimit_) {
    int p = r;
    int i = Locate(p);
    lastLimit_ = offsets_[i];
    if (r == offsets_[i]) {
      // Separator i: read from the separator view, and look again next time.
      p = i;
      i = NumBlocks();
      lastLimit_ = 0;
    }
    if (i != lastSlot_) {
      last_ = Block(i);
      lastSlot_ = i;
    }
    lastBase_ = r - p;
  }
  inBlock = r - lastBase_;
  return last_;
}

bool c4_BlockedViewer::GetItem(int row, int column, c4_Bytes& buf) {
  if (row < 0 || row >= GetSize()) return false;
  int at;
  c4_View& block = CachedAt(row, at);
  return c4_ReadProperty(block, at, template_.NthProperty(column), buf);
}

bool c4_BlockedViewer::SetItem(int row, int column, const c4_Bytes& value) {
  if (row < 0 || row >= GetSize()) return false;
  int at;
  c4_View& block = CachedAt(row, at);
  c4_Property prop = template_.NthProperty(column);
  // Blocks share one structure; a block lacking the column gets it.
  if (block.FindProperty(prop.Id()) < 0) block.AddProperty(prop);
  return c4_WriteProperty(block, at, prop, value);
}

void c4_BlockedViewer::Invalidate(int i) {
  if (lastSlot_ >= i) {
    lastSlot_ = -1;
    lastLimit_ = -1;
    last_ = c4_View();
  }
}

void c4_BlockedViewer::AddToOffsets(int from, int delta) {
  for (int k = from; k < NumBlocks(); ++k) offsets_[k] += delta;
}

void c4_BlockedViewer::Split(int i, int r) {
  Invalidate(i);
  c4_View block = Block(i);
  offsets_.insert(offsets_.begin() + i, offsets_[i] - block.GetSize() + r);
  c4_Row empty;
  blocks_.InsertAt(i + 1, empty, 1);
  c4_View next = Block(i + 1);
  block.RelocateRows(r + 1, -1, next, 0);
  c4_View seps = Block(NumBlocks());
  block.RelocateRows(r, 1, seps, i);
}

void c4_BlockedViewer::Merge(int i) {
  Invalidate(i);
  offsets_.erase(offsets_.begin() + i);
  c4_View block = Block(i);
  c4_View seps = Block(NumBlocks() + 1);  // the table still has block i + 1
  seps.RelocateRows(i, 1, block, -1);
  c4_View next = Block(i + 1);
  next.RelocateRows(0, -1, block, -1);
  blocks_.RemoveAt(i + 1);
}

bool c4_BlockedViewer::InsertRows(int pos, c4_Cursor value, int count) {
  Fit();
  if (offsets_.empty() || count <= 0 || pos < 0 || pos > GetSize()) return false;
  bool atEnd = pos == GetSize();
  int p = pos;
  int i = Locate(p);
  Invalidate(i);
  c4_Row row(*value);  // the source may be a row of this view
  Block(i).InsertAt(p, row, count);
  AddToOffsets(i, count);
  while (BlockSize(i) >= kBulkLimit) Split(i, BlockSize(i) - kBulkBlock - 2);
  int n = BlockSize(i);
  if (n > kMaxBlock) Split(i, atEnd ? kMaxBlock - 1 : n / 2);
  return true;
}

bool c4_BlockedViewer::RemoveRows(int pos, int count) {
  Fit();
  if (count <= 0 || pos < 0 || pos + count > GetSize()) return false;
  int p = pos;
  int i = Locate(p);
  Invalidate(i);
  int overshoot = p + count - BlockSize(i);
  if (overshoot > 0) {
    // The range reaches separator i and beyond: whole blocks (with the
    // separator before each) go first.
    while (i + 1 < NumBlocks()) {
      int n = offsets_[i + 1] - offsets_[i];
      if (overshoot < n) break;
      count -= n;
      overshoot -= n;
      AddToOffsets(i + 1, -n);
      offsets_.erase(offsets_.begin() + i + 1);
      blocks_.RemoveAt(i + 1);
      Block(NumBlocks()).RemoveAt(i);
    }
    if (overshoot > 1) {
      // Rows at the start of block i + 1.
      int n = overshoot - 1;
      Block(i + 1).RemoveAt(0, n);
      count -= n;
      AddToOffsets(i + 1, -n);
      if (BlockSize(i + 1) > kMinBlock) {
        // Block i + 1's first row replaces the separator.
        c4_View next = Block(i + 1);
        Block(NumBlocks()).SetAt(i, next[0]);
        next.RemoveAt(0);
        count -= 1;
        AddToOffsets(i + 1, -1);
      }
    }
    if (p + count > BlockSize(i)) Merge(i);
  }
  if (count > 0) {
    Block(i).RemoveAt(p, count);
    AddToOffsets(i, -count);
  }
  if (BlockSize(i) < kMinBlock) {
    if (i > 0) --i;
    if (i >= NumBlocks() - 1) return true;
    Merge(i);
  }
  int n = BlockSize(i);
  if (n > kMaxBlock) Split(i, n / 2);
  return true;
}
