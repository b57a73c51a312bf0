// c4_RemapWithViewer.
#include "views/remap_viewer.h"

#include <cstdint>
#include <cstring>

// Resolves each row through column 0 of the map on every access and checks the result against the
// parent's current size, so a change to either view needs no cache refresh.
c4_RemapWithViewer::c4_RemapWithViewer(const c4_View& parent, const c4_View& map)
    : parent_(parent), map_(map), template_(parent.Clone()) {}

c4_View c4_RemapWithViewer::GetTemplate() { return template_; }

int c4_RemapWithViewer::GetSize() { return map_.GetSize(); }

int c4_RemapWithViewer::ParentRow(int r) {
  int32_t v = 0;
  c4_Bytes entry;
  if (r >= 0 && r < map_.GetSize() && map_.GetItem(r, 0, entry)) {
    // Shorter entries (narrow integer columns) read as zero-padded.
    int n = entry.Size() < 4 ? entry.Size() : 4;
    // v starts at 0, so bytes not copied stay zero: on a little-endian machine a one-byte entry
    // 0xFF gives 255, not -1.
    if (n > 0) std::memcpy(&v, entry.Contents(), n);
  }
  return v >= 0 && v < parent_.GetSize() ? v : -1;
}

bool c4_RemapWithViewer::GetItem(int row, int column, c4_Bytes& buf) {
  int v = ParentRow(row);
  return v >= 0 && parent_.GetItem(v, column, buf);
}

bool c4_RemapWithViewer::SetItem(int row, int column, const c4_Bytes& value) {
  int v = ParentRow(row);
  if (v < 0 || column >= parent_.NumProperties()) return false;
  parent_.SetItem(v, column, value);
  return true;
}

c4_View c4_RemapWith(const c4_View& parent, const c4_View& map) {
  return c4_ViewOfViewer(std::make_unique<c4_RemapWithViewer>(parent, map));
}
