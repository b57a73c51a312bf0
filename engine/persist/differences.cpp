#include "persist/differences.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/column.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "persist/persist.h"
#include "persist/strategy.h"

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

namespace {

// Differing runs closer than this are stored as one chunk: a chunk costs a
// row of the chunk list, more than this many repeated bytes.
constexpr int32_t kJoinGap = 32;

// The bytes a reader of the entry starts from: the datafile's bytes at the
// base position, as loading the column reads them (the mapping, else the
// strategy). Bytes beyond what the datafile holds count as unknown.
class c4_BaseBytes {
 public:
  c4_BaseBytes(c4_Persist* persist, int32_t base, int32_t size) {
    // Position 1 and below hold no column bytes a reader would load.
    if (!persist || base <= 1 || size <= 0) return;
    c4_Strategy& strategy = persist->Strategy();
    if (strategy.mapBase && base < strategy.mapSize) {
      data_ = strategy.mapBase + base;
      known_ = static_cast<int32_t>(std::min<int64_t>(size, int64_t{strategy.mapSize} - base));
      return;
    }
    copy_.resize(static_cast<size_t>(size));
    int failure = strategy.failure;
    c4_IoError first = strategy.firstError;
    int got = strategy.ReadAt(base, copy_.data(), size);
    // A short read only means fewer known bytes.
    strategy.failure = failure;
    strategy.firstError = first;
    known_ = got > 0 ? got : 0;
    data_ = copy_.data();
  }
  // Number of bytes from the start that are known.
  int32_t Known() const { return known_; }
  const uint8_t* Data() const { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  int32_t known_ = 0;
  std::vector<uint8_t> copy_;
};

}  // namespace

void c4_Differences::StoreEntry(int id, c4_Column& column) {
  if (id < 0)
    return;
  if (id >= entries_.GetSize())
    entries_.SetSize(id + 1);
  // A column read through an entry is based where that entry was; any other
  // column where it lies in the datafile now.
  int32_t base = column.Position() < 0 ? BasePosition(~column.Position()) : column.Position();
  int32_t size = column.Size();
  c4_BaseBytes from(c4_Persist::Of(column.Persist()), base, size);

  // Chunks (_K, 0, _B) for the runs in which the column differs from the
  // base, and for everything past the known base bytes: applied to the
  // base, they give the column's contents without any insert or remove.
  scratch_.SetSize(0);
  int32_t offset = 0;  // where the last chunk ended
  int32_t start = -1;  // start of the chunk being collected, -1 for none
  int32_t last = -1;   // end of its last differing byte
  auto flush = [&] {
    if (start < 0)
      return;
    c4_Row chunk;
    chunk[pKeep_].SetInt(start - offset);
    chunk[pResize_].SetInt(0);
    c4_Bytes data;
    column.ReadRange(start, last - start, data, true);
    chunk[pBytes_].SetData(data);
    scratch_.Add(chunk);
    offset = last;
    start = -1;
  };
  auto differ = [&](int32_t a, int32_t b) {
    if (start >= 0 && a - last > kJoinGap)
      flush();
    if (start < 0)
      start = a;
    last = b;
  };
  int32_t known = from.Known();
  for (int32_t at = 0; at < known;) {
    int32_t run = std::min(column.AvailAt(at), known - at);
    const uint8_t* p = column.ReadPointer(at);
    const uint8_t* q = from.Data() + at;
    // Equal stretches are skipped a block at a time.
    constexpr int32_t kBlock = 64;
    int32_t i = 0;
    while (i < run) {
      int32_t n = std::min(kBlock, run - i);
      if (std::memcmp(p + i, q + i, static_cast<size_t>(n)) == 0) {
        i += n;
        continue;
      }
      for (int32_t j = i; j < i + n; ++j)
        if (p[j] != q[j]) {
          int32_t k = j + 1;
          while (k < i + n && p[k] != q[k]) ++k;
          differ(at + j, at + k);
          j = k;
        }
      i += n;
    }
    at += run;
  }
  if (known < size)
    differ(known, size);
  // A column without known base bytes, the root walk among them (which
  // LatestRoot reads), is one chunk of all its bytes.
  flush();
  entries_[id][pDiff_].SetView(scratch_);
  entries_[id][pOrig_].SetInt(base);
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
    offset = static_cast<int32_t>(std::clamp<int64_t>(int64_t{offset} + keep, 0, size));
    if (resize < 0) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(-int64_t{resize}, size - offset));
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
