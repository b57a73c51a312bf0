/*
 * Presents chosen columns of seq_ as a sequence of their own, passing row operations on to seq_.
 * colMap_ and colIds_ run in parallel: the index gives direct access, and the property id lets
 * Sync find a column again after seq_ changes. Column accessors check InSync first and rebuild
 * when it fails. Writes that may add columns sync, note seq_'s column count, write, then hand that
 * count to AdoptNewColumns.
 */
#include "views/project_seq.h"

#include <algorithm>

#include "core/handler.h"
#include "core/property.h"

namespace {

bool Contains(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

c4_ProjectSeq::c4_ProjectSeq(c4_Sequence& seq, c4_Sequence& in, bool reorder, c4_Sequence* omit)
    : c4_DerivedSeq(seq), frozen_(!reorder && omit == nullptr) {
  for (int i = 0, n = in.NumHandlers(); i < n; ++i) {
    int id = in.HandlerAt(i).PropId();
    int c = seq_.PropIndex(id);
    if (c < 0) continue;
    // An omitted id is recorded, not just skipped, because Sync would otherwise append its column
    // as one not yet shown.
    if (omit && omit->PropIndex(id) >= 0) {
      ++omitCount_;
      omitIds_.push_back(id);
    } else {
      colMap_.push_back(c);
      colIds_.push_back(id);
    }
  }
  if (reorder) {
    for (int c = 0, n = seq_.NumHandlers(); c < n; ++c) {
      int id = seq_.HandlerAt(c).PropId();
      if (in.PropIndex(id) < 0) {
        colMap_.push_back(c);
        colIds_.push_back(id);
      }
    }
  }
  seenColumns_ = seq_.NumHandlers();
  Sync();  // a projection that is not frozen also shows the rest of seq
}

c4_ProjectSeq::~c4_ProjectSeq() = default;

// Compares the column counts, then, for a valid column, the id found at its mapped index; passing
// -1 checks the count alone.
bool c4_ProjectSeq::InSync(int column) {
  int n = seq_.NumHandlers();
  if (n != seenColumns_) return false;
  if (column < 0 || column >= static_cast<int>(colMap_.size())) return true;
  int c = colMap_[column];
  return c < n && seq_.HandlerAt(c).PropId() == colIds_[column];
}

void c4_ProjectSeq::Sync() {
  int n = seq_.NumHandlers();
  std::vector<int32_t> map;
  std::vector<int> ids;
  // With shown ids 7, 3 and seq_ now holding 3, 9, 7, this loop gives the map 2, 0; a projection
  // that is not frozen then appends column 1 for id 9, unless 9 was omitted.
  for (int id : colIds_) {
    int c = seq_.PropIndex(id);
    if (c < 0) continue;
    map.push_back(c);
    ids.push_back(id);
  }
  if (!frozen_) {
    for (int c = 0; c < n; ++c) {
      int id = seq_.HandlerAt(c).PropId();
      if (!Contains(ids, id) && !Contains(omitIds_, id)) {
        map.push_back(c);
        ids.push_back(id);
      }
    }
  }
  colMap_.swap(map);
  colIds_.swap(ids);
  seenColumns_ = n;
}

int c4_ProjectSeq::NumHandlers() {
  if (!InSync(-1)) Sync();
  return static_cast<int>(colMap_.size());
}

c4_Handler& c4_ProjectSeq::HandlerAt(int column) {
  if (!InSync(column)) Sync();
  return seq_.HandlerAt(colMap_[column]);
}

c4_HandlerSeq& c4_ProjectSeq::HandlerOwner(int column) {
  if (!InSync(column)) Sync();
  return seq_.HandlerOwner(colMap_[column]);
}

int c4_ProjectSeq::AddHandler(std::unique_ptr<c4_Handler> handler) {
  if (!InSync(-1)) Sync();
  // The id is read before the handler is moved away, since the pointer is null afterwards.
  int id = handler->PropId();
  // A column added through this projection is shown, even one it omitted.
  omitIds_.erase(std::remove(omitIds_.begin(), omitIds_.end(), id), omitIds_.end());
  int n = seq_.AddHandler(std::move(handler));
  if (frozen_) {
    colMap_.push_back(n);
    colIds_.push_back(id);
    seenColumns_ = seq_.NumHandlers();
  } else {
    Sync();
  }
  return static_cast<int>(colMap_.size()) - 1;
}

int c4_ProjectSeq::ItemSize(int row, int propId) {
  return PropIndex(propId) < 0 ? -1 : seq_.ItemSize(row, propId);
}

bool c4_ProjectSeq::Get(int row, int propId, c4_Bytes& out) {
  return PropIndex(propId) >= 0 && seq_.Get(row, propId, out);
}

// Relies on seq_ placing new columns at its end, so that those from index `from` on are the ones
// the write added.
void c4_ProjectSeq::AdoptNewColumns(int from) {
  int n = seq_.NumHandlers();
  if (frozen_) {
    for (int c = from; c < n; ++c) {
      colMap_.push_back(c);
      colIds_.push_back(seq_.HandlerAt(c).PropId());
    }
    seenColumns_ = n;
  } else if (n != seenColumns_) {
    Sync();
  }
}

void c4_ProjectSeq::Set(int row, const c4_Property& prop, const c4_Bytes& value) {
  // A frozen projection must sync before the write: AdoptNewColumns only appends and then updates
  // seenColumns_, which would hide an earlier change of seq_'s column count from InSync.
  if (!InSync(-1)) Sync();
  int before = seq_.NumHandlers();
  seq_.Set(row, prop, value);
  AdoptNewColumns(before);
}

void c4_ProjectSeq::InsertAt(int row, c4_Cursor cursor, int count) {
  if (!InSync(-1)) Sync();
  int before = seq_.NumHandlers();
  seq_.InsertAt(row, cursor, count);
  AdoptNewColumns(before);
}

void c4_ProjectSeq::RemoveAt(int row, int count) { seq_.RemoveAt(row, count); }

void c4_ProjectSeq::Move(int from, int to) { seq_.Move(from, to); }

void c4_ProjectSeq::SetAt(int row, c4_Cursor cursor) {
  if (!InSync(-1)) Sync();
  int before = seq_.NumHandlers();
  seq_.SetAt(row, cursor);
  AdoptNewColumns(before);
}

void c4_ProjectSeq::SetNumRows(int n) { seq_.Resize(n); }
