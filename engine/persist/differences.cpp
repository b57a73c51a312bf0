#include "persist/differences.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/column.h"
#include "core/row.h"
#include "core/value_ref.h"

c4_Differences::c4_Differences(c4_Storage& aside)
    : pCols_('V', "_C"),
      pOrig_('I', "_O"),
      pDiff_('V', "_D"),
      pKeep_('I', "_K"),
      pResize_('I', "_R"),
      pBytes_('B', "_B"),
      aside_(aside),
      entries_(aside_.ViewAs(kLayout)) {}

c4_Differences::~c4_Differences() = default;

int c4_Differences::NewEntry() {
  int n = entries_.GetSize();
  entries_.SetSize(n + 1);
  return n;
}

void c4_Differences::StoreEntry(int id, c4_Column& column) {
  if (id < 0)
    return;
  if (id >= entries_.GetSize())
    entries_.SetSize(id + 1);
  scratch_.SetSize(0);
  c4_Row chunk;
  chunk[pKeep_].SetInt(0);
  chunk[pResize_].SetInt(0);
  c4_Bytes contents;
  column.ReadRange(0, column.Size(), contents, true);
  chunk[pBytes_].SetData(contents);
  scratch_.Add(chunk);
  entries_[id][pDiff_].SetView(scratch_);
  entries_[id][pOrig_].SetInt(column.Position());
}

int32_t c4_Differences::BasePosition(int id) const {
  if (id < 0 || id >= entries_.GetSize())
    return 0;
  return entries_[id][pOrig_].GetInt();
}

int c4_Differences::NumEntries() const { return entries_.GetSize(); }

int64_t c4_Differences::EntryBytes(int id) const {
  if (id < 0 || id >= entries_.GetSize())
    return 0;
  c4_View chunks = entries_[id][pDiff_].GetView();
  int64_t total = 0;
  for (int c = 0; c < chunks.GetSize(); ++c) {
    c4_Bytes data;
    chunks[c][pBytes_].GetData(data);
    total += data.Size();
  }
  return total;
}

void c4_Differences::Apply(int id, c4_Column& column) const {
  if (id < 0 || id >= entries_.GetSize())
    return;
  c4_View chunks = entries_[id][pDiff_].GetView();
  int32_t offset = 0;
  for (int c = 0; c < chunks.GetSize(); ++c) {
    int32_t keep = chunks[c][pKeep_].GetInt();
    int32_t resize = chunks[c][pResize_].GetInt();
    c4_Bytes data;
    chunks[c][pBytes_].GetData(data);
    int32_t size = column.Size();
    // Every step stays inside the column; an insertion is never larger
    // than the bytes that come with it.
    offset = (int32_t)std::clamp<int64_t>((int64_t)offset + keep, 0, size);
    if (resize < 0) {
      int32_t n = (int32_t)std::min<int64_t>(-(int64_t)resize, size - offset);
      if (n > 0)
        column.DeleteBytes(offset, n);
    } else if (resize > 0) {
      int32_t n = std::min(resize, data.Size());
      if (n > 0)
        column.InsertBytes(offset, n, true);
    }
    int32_t n = std::min(data.Size(), column.Size() - offset);
    if (n > 0)
      column.WriteRange(offset, data.Contents(), n);
    offset += std::max(n, 0);
  }
}

void c4_Differences::LatestRoot(c4_Bytes& out) const {
  int n = entries_.GetSize();
  if (n == 0)
    return;
  c4_View chunks = entries_[n - 1][pDiff_].GetView();
  if (chunks.GetSize() == 0)
    return;
  c4_Bytes root;
  chunks[0][pBytes_].GetData(root);
  out = c4_Bytes(root.Contents(), root.Size(), true);
}
