#include "persist/saver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "core/column.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/varint.h"
#include "persist/allocator.h"
#include "persist/datafile.h"
#include "persist/differences.h"
#include "persist/format_io.h"
#include "persist/persist.h"
#include "persist/strategy.h"

// Order of writes of a commit to a datafile, and why it keeps the previous
// version intact whenever the process stops:
//
//  1. Nothing the previous version uses is written: in mode 1 the free list
//     lists only what the loaded (or last committed) version leaves unused,
//     with the header, the old tail and the slot after it occupied; in
//     mode 2 nothing inside the old datafile is handed out at all.
//  2. A commit that grows the file first writes a skip marker at the new
//     end and flushes it. Its offset leads back to the old end, so while
//     the commit is under way the file reads as the previous version with
//     appended data. Then the header-kind marker at the old end (an
//     extension marker, or the first header of a new datafile).
//  3. Column data and the root walk are written and flushed.
//  4. The tail (skip marker + commit marker) is written in one piece and
//     flushed: this single write switches to the new version.
//  5. Only now do columns take their new places in memory and does the free
//     list become the new version's; then the header at position 0 (mode 1,
//     or a new datafile) after a flush, unless it already holds the bytes it
//     would get, and the final flush, which also remaps.
// Any failure before step 5 leaves the columns as they were (still dirty)
// and the previous root walk remembered, so a later commit writes
// everything again; the free list keeps every byte of both versions
// occupied. The saver never shrinks the file: after such a failure
// c4_Persist::Commit cuts it back to where it ended (Adopted() tells).

namespace {

// The allocator never hands out position 0, so of the header at 0 the
// free list has to be told about the bytes after it.
constexpr int32_t kHeaderAfterZero = c4_Marker::kSize - 1;
// The root walk of a storage without views: a 0, the empty description's
// length 0 and the row count 1. Placed after the header, it ends here.
constexpr int32_t kEmptyRootWalk = 3;
constexpr int32_t kEmptyRootLimit = c4_Marker::kSize + kEmptyRootWalk;

}  // namespace

c4_Saver::c4_Saver(c4_Strategy& strategy, bool fullScan, c4_Mode mode, c4_Differences* differences,
                   c4_Allocator* space)
    : strategy_(strategy), differences_(differences), space_(space), fullScan_(fullScan),
      mode_(mode) {
  if (!space_) {
    ownSpace_ = std::make_unique<c4_Allocator>();
    space_ = ownSpace_.get();
  }
  if (mode_ == kModeReadWrite) {
    ownNextSpace_ = std::make_unique<c4_Allocator>();
    nextSpace_ = ownNextSpace_.get();
  } else {
    nextSpace_ = space_;
  }
}

c4_Saver::~c4_Saver() = default;

void c4_Saver::PutValue(int32_t v) {
  if (!walk_)
    return;
  if (buffer_ + kWalkBufferSize - bufPtr_ < kValueRoom)
    FlushWalk();
  c4_WriteVarint(bufPtr_, v);
}

void c4_Saver::PutBytes(const void* p, int n) {
  if (!walk_ || n <= 0)
    return;
  if (buffer_ + kWalkBufferSize - bufPtr_ >= n) {
    std::memcpy(bufPtr_, p, n);
    bufPtr_ += n;
    return;
  }
  FlushWalk();
  int32_t at = walk_->Size();
  walk_->InsertBytes(at, n);
  walk_->WriteRange(at, p, n);
}

void c4_Saver::FlushWalk() {
  int32_t n = static_cast<int32_t>(bufPtr_ - buffer_);
  if (walk_ && n > 0) {
    int32_t at = walk_->Size();
    walk_->InsertBytes(at, n);
    walk_->WriteRange(at, buffer_, n);
  }
  bufPtr_ = buffer_;
}

c4_Column* c4_Saver::SetWalkColumn(c4_Column* c) {
  FlushWalk();
  c4_Column* previous = walk_;
  walk_ = c;
  return previous;
}

void c4_Saver::WriteTable(c4_HandlerSeq& table, bool withDescription) {
  PutValue(0);
  if (withDescription) {
    // Copied: the text lives in the table's scratch buffer.
    const char* d = table.Description();
    std::string text = d ? d : "";
    PutValue(static_cast<int32_t>(text.size()));
    PutBytes(text.data(), static_cast<int>(text.size()));
  }
  int rows = table.NumRows();
  PutValue(rows);
  if (rows > 0) {
    int n = std::min(table.NumFields(), table.NumHandlers());
    for (int i = 0; i < n; ++i) c4_FormatIO::Save(table.HandlerAt(i), *this);
  }
}

bool c4_Saver::WriteColumn(c4_Column& column) {
  // A column held in the differences log must reach the datafile when the
  // commit goes there, even if it was never loaded (and so is not dirty).
  bool changed = column.IsDirty() || fullScan_ || (!differences_ && column.Position() < 0);
  int32_t size = column.Size();
  PutValue(size);
  if (size <= 0)
    return changed;

  int32_t position = column.Position();
  if (differences_) {
    if (changed) {
      int entry = position < 0 ? ~position : differences_->NewEntry();
      differences_->StoreEntry(entry, column);
      position = ~entry;
    }
  } else if (pass_ == kPlan) {
    if (changed) {
      position = space_->Allocate(size);
      if (position <= 0)
        overflow_ = true;  // no room below 2^31
    }
    nextSpace_->Occupy(position, size);
    newPositions_.push_back(position);
  } else {
    if (nextPosition_ >= newPositions_.size()) {
      // The tree changed between passes: never write at a guessed place.
      strategy_.RecordFailure({c4_IoKind::kChanged, 0, "commit"});
      return changed;
    }
    position = newPositions_[nextPosition_++];
    if (pass_ == kWrite) {
      if (changed) {
        int32_t at = position;  // the walk records the column's start
        column.WriteOut(strategy_, at);
      }
    } else if (!fullScan_) {
      column.SetPlace(position, size);
    }
  }
  PutValue(position);
  return changed;
}

void c4_Saver::WriteMarker(int32_t pos, const c4_Marker& marker) {
  strategy_.WriteAt(pos, marker.bytes, c4_Marker::kSize);
}

bool c4_Saver::HeaderIs(const c4_Marker& marker) {
  c4_Strategy& s = strategy_;
  if (s.mapBase && s.mapSize >= c4_Marker::kSize)
    return std::memcmp(s.mapBase, marker.bytes, c4_Marker::kSize) == 0;
  // A failed read only means the header is written as always.
  int failure = s.failure;
  c4_IoError first = s.firstError;
  uint8_t bytes[c4_Marker::kSize];
  bool same = s.ReadAt(0, bytes, c4_Marker::kSize) == c4_Marker::kSize &&
              std::memcmp(bytes, marker.bytes, c4_Marker::kSize) == 0;
  s.failure = failure;
  s.firstError = first;
  return same;
}

void c4_Saver::OccupyBoth(int32_t pos, int32_t len) {
  space_->Occupy(pos, len);
  if (nextSpace_ != space_)
    nextSpace_->Occupy(pos, len);
}

void c4_Saver::Traverse(c4_HandlerSeq& root, c4_Column& walk, Pass pass) {
  pass_ = pass;
  nextPosition_ = 0;
  WriteTable(root, true);
  WriteColumn(walk);
}

// Where the previous version's data ends, relative to the base; 0 when the
// new datafile starts afresh. -1, with the failure recorded, when the file's
// size cannot be taken or lies before the base.
int32_t c4_Saver::PreviousEnd(c4_Persist* persist) {
  c4_Strategy& s = strategy_;
  int32_t size = s.FileSize();
  if (s.failure != 0)
    return -1;
  int32_t end = fullScan_ ? 0 : size - s.baseOffset;
  // Bytes past the base that no version owns (a failed first commit) are
  // written over: the new datafile starts with its own header.
  if (persist && !persist->HasData() && !differences_)
    end = 0;
  if (end < 0) s.RecordFailure({c4_IoKind::kRange, 0, "commit"});
  return end;
}

// Step 1: nothing the previous version uses is handed out.
void c4_Saver::KeepPreviousVersion(int32_t end) {
  if (mode_ != kModeReadWrite)
    space_->Initialize(1);
  if (mode_ == kModeExtend && end > 0)
    OccupyBoth(1, end - 1);  // nothing inside the old datafile is reused
  OccupyBoth(1, kHeaderAfterZero);  // the header
  if (end > 0) {
    OccupyBoth(end - c4_Marker::kTailSize, c4_Marker::kTailSize);  // the old tail
    OccupyBoth(end, c4_Marker::kSize);  // room for an extension marker
  }
}

// First pass: serialises into the walk column and plans every position.
// Into a differences log the walk goes once, as the newest entry, so its
// own position is planned only for the datafile.
void c4_Saver::PlanTree(c4_HandlerSeq& root, c4_Column& walk) {
  pass_ = kPlan;
  SetWalkColumn(&walk);
  WriteTable(root, true);
  SetWalkColumn(nullptr);
  if (!differences_)
    WriteColumn(walk);
}

void c4_Saver::SaveTree(c4_HandlerSeq& root, c4_Persist* persist, c4_Bytes& rootWalk) {
  int32_t end = PreviousEnd(persist);
  if (end < 0)
    return;
  if (!differences_)
    KeepPreviousVersion(end);

  c4_Column walk(root.Persist());
  PlanTree(root, walk);
  int32_t walkPos = differences_ ? 0 : newPositions_.back();
  int32_t walkSize = walk.Size();

  c4_Bytes newWalk;
  walk.ReadRange(0, walkSize, newWalk, true);
  int32_t limit = nextSpace_->Limit();
  if (overflow_ || limit < 0) {
    strategy_.RecordFailure({c4_IoKind::kRange, 0, "commit"});
    return;
  }

  bool changed = fullScan_ || newWalk != rootWalk;
  // rootWalk becomes the new walk only once the new version is in place:
  // a failure, or an allocation that throws, leaves the changes pending.
  c4_Bytes next(newWalk.Contents(), newWalk.Size(), true);

  if (!fullScan_ && !differences_ && limit <= kEmptyRootLimit) {
    // Nothing but an empty root, and no datafile yet: nothing to write.
    space_->Initialize(1);
    nextSpace_->Initialize(1);
    changed = false;
  }
  if (!changed) {
    rootWalk = std::move(next);
    return;
  }

  if (differences_) {
    differences_->StoreEntry(differences_->NewEntry(), walk);
    rootWalk = std::move(next);
    return;
  }

  if (WriteNewVersion(root, persist, walk, end, limit, walkPos, walkSize))
    rootWalk = std::move(next);
}

// Steps 2 to 5 for a planned tree.
bool c4_Saver::WriteNewVersion(c4_HandlerSeq& root, c4_Persist* persist, c4_Column& walk,
                               int32_t end, int32_t limit, int32_t walkPos, int32_t walkSize) {
  c4_Strategy& s = strategy_;
  // The new datafile must stay addressable with signed 32-bit positions.
  int64_t newEnd = std::max<int64_t>(limit, end) + c4_Marker::kTailSize;
  if (newEnd + s.baseOffset > INT32_MAX || walkSize > c4_Marker::kMaxCount || walkPos <= 0) {
    if (s.failure == 0) s.RecordFailure({c4_IoKind::kRange, 0, "commit"});
    return false;
  }

  int32_t end0;
  if (!MakeRoomForTail(end, limit, &end0))
    return false;
  int32_t end2 = end0 + c4_Marker::kTailSize;
  OccupyBoth(end0, c4_Marker::kTailSize);

  // Second pass: the data goes to the planned positions.
  Traverse(root, walk, kWrite);

  if (fullScan_) {
    WriteMarker(s.FileSize() - s.baseOffset, c4_Marker::Skip(limit));
    WriteMarker(s.FileSize() - s.baseOffset, c4_Marker::Commit(walkSize, limit - walkSize));
    return true;
  }

  if (s.failure != 0)
    return false;
  s.Sync(0);
  if (s.failure != 0)
    return false;
  WriteTail(end0, walkPos, walkSize);
  // The header at 0 follows the tail, after a flush; a header that already
  // holds the very bytes it would get (a commit that did not grow the file)
  // is neither flushed for nor written again.
  c4_Marker header = c4_Marker::Header(end2, s.swapBytes, false);
  bool writeHeader = (mode_ == kModeReadWrite || end == 0) && !(end > 0 && HeaderIs(header));
  if (writeHeader)
    s.Sync(0);
  if (s.failure != 0)
    return false;

  FollowNewVersion(root, persist, walk, writeHeader ? &header : nullptr, end2);
  return true;
}

// Step 2: the new tail goes where the old one is when the data ends right
// before the old end's extension slot; otherwise after the data, with the
// final length established first and the old end marked as header kind.
bool c4_Saver::MakeRoomForTail(int32_t end, int32_t limit, int32_t* tailAt) {
  c4_Strategy& s = strategy_;
  bool inPlace = end == limit - c4_Marker::kSize;
  if (inPlace) {
    space_->Release(end, c4_Marker::kSize);
    if (nextSpace_ != space_)
      nextSpace_->Release(end, c4_Marker::kSize);
    *tailAt = end - c4_Marker::kTailSize;  // the old tail is rewritten
    return true;
  }
  if (!fullScan_ && end < limit) {
    // Establishes the final length; points back to the old end.
    WriteMarker(limit, c4_Marker::Skip(limit - end));
    s.Sync(0);
    if (s.failure != 0)
      return false;
  }
  WriteMarker(end, c4_Marker::Header(limit + c4_Marker::kTailSize - end, s.swapBytes, end > 0));
  *tailAt = std::max(limit, end);
  return true;
}

// Step 4: skip marker and commit marker in one write.
void c4_Saver::WriteTail(int32_t at, int32_t walkPos, int32_t walkSize) {
  uint8_t tail[c4_Marker::kTailSize];
  std::memcpy(tail, c4_Marker::Skip(at).bytes, c4_Marker::kSize);
  std::memcpy(tail + c4_Marker::kSize, c4_Marker::Commit(walkSize, walkPos).bytes,
              c4_Marker::kSize);
  strategy_.WriteAt(at, tail, c4_Marker::kTailSize);
}

// Step 5: the new version is in place: columns follow it in memory, the
// free list becomes its own, then the header (when given) and the final
// flush, which remaps over the new end.
void c4_Saver::FollowNewVersion(c4_HandlerSeq& root, c4_Persist* persist, c4_Column& walk,
                                const c4_Marker* header, int32_t newEnd) {
  c4_Strategy& s = strategy_;
  adopted_ = true;
  if (persist)
    persist->SetHasData(true);
  Traverse(root, walk, kPlace);
  if (persist && ownNextSpace_)
    persist->TakeSpace(std::move(ownNextSpace_));

  if (header)
    WriteMarker(0, *header);
  if (s.mapBase)
    for (int i = 0; i < root.NumHandlers(); ++i)
      root.HandlerAt(i).DropMapping();
  s.Sync(newEnd);
}
