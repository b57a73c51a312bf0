// c4_Saver: writes a table tree, for one commit or one save to a stream.
//
// A saver makes two passes over the tree. In the first (preflight) pass it
// serialises the tree into a walk column and picks a datafile position for
// every column that must be written; in the second pass it writes those
// columns at the chosen positions, and once the new version is on file every
// column takes its new place (a third walk over the tree).
// SaveTree runs both passes and writes the markers that switch the datafile
// to the new version; the order of writes that keeps the previous version
// safe is stated where it is enforced, in saver.cpp.
//
// Handlers take part through c4_FormatIO::Save (format_io.h), which calls
// WriteColumn for each of their columns, and SetWalkColumn / PutValue /
// WriteTable to serialise nested structures (memo catalogues, nested tables)
// into a column of their own.
//
// A saver lives for one call on one thread and owns nothing it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "persist/mode.h"
#include "persist/strategy.h"

class c4_Allocator;
class c4_Bytes;
class c4_Column;
class c4_Differences;
class c4_HandlerSeq;
class c4_Persist;
struct c4_Marker;

class c4_Saver {
 public:
  // fullScan: write every column, dirty or not, and keep their places
  // (saving to a stream). mode: 0, 1 or 2 as for c4_Persist. differences:
  // commit into this log instead of the datafile, or null. space: the free
  // list before the commit, or null to let the saver use a fresh one.
  c4_Saver(c4_Strategy& strategy, bool fullScan, c4_Mode mode, c4_Differences* differences,
           c4_Allocator* space);
  ~c4_Saver();

  c4_Saver(const c4_Saver&) = delete;
  c4_Saver& operator=(const c4_Saver&) = delete;

  // Appends v as a varint to the walk output (nothing without a walk column).
  void PutValue(int32_t v);
  // Appends n raw bytes to the walk output.
  void PutBytes(const void* p, int n);
  // Moves buffered walk bytes to the end of the walk column.
  void FlushWalk();
  // Flushes, installs c (may be null: no output) and returns the previous one.
  c4_Column* SetWalkColumn(c4_Column* c);

  // Serialises a table: 0, [description length and text], row count, then
  // the Save of each handler of its structure (only when it has rows).
  void WriteTable(c4_HandlerSeq& table, bool withDescription);

  // Emits the column's place (size, then position when the size is not 0)
  // and, depending on the pass, allocates or writes it. Returns whether the
  // column counts as changed (dirty, or full scan).
  bool WriteColumn(c4_Column& column);

  // The commit: both passes and the markers. rootWalk holds the previous
  // root walk on entry and the new one on return. persist (may be null)
  // receives the new free list in mode 1 after a successful commit.
  // Failure shows in the strategy (failure, firstError).
  void SaveTree(c4_HandlerSeq& root, c4_Persist* persist, c4_Bytes& rootWalk);

  bool FullScan() const { return fullScan_; }
  // Whether the tree has taken the new version's places (step 5 began):
  // from then on the new version is the one in memory, whatever fails.
  bool Adopted() const { return adopted_; }
  // True during the first pass, while positions are being planned.
  bool Preflight() const { return pass_ == kPlan; }

 private:
  static constexpr int kWalkBufferSize = 512;
  static constexpr int kValueRoom = 11;  // flush when fewer bytes remain: a varint never straddles

  // The passes over the tree. Writing and placing are separate so that
  // columns keep their in-memory state until the new version is on file.
  enum Pass {
    kPlan,   // serialise the walk, choose positions
    kWrite,  // write changed columns at their positions
    kPlace,  // give every column its new place
  };

  void Traverse(c4_HandlerSeq& root, c4_Column& walk, Pass pass);

  // The steps of SaveTree, numbered as in saver.cpp. Failures are recorded
  // in the strategy; those returning bool give false after one.
  int32_t PreviousEnd(c4_Persist* persist);  // -1 on failure
  void KeepPreviousVersion(int32_t end);                        // 1
  void PlanTree(c4_HandlerSeq& root, c4_Column& walk);          // first pass
  bool WriteNewVersion(c4_HandlerSeq& root, c4_Persist* persist, c4_Column& walk, int32_t end,
                       int32_t limit, int32_t walkPos, int32_t walkSize);  // 2 to 5
  bool MakeRoomForTail(int32_t end, int32_t limit, int32_t* tailAt);    // 2
  void WriteTail(int32_t at, int32_t walkPos, int32_t walkSize);        // 4
  void FollowNewVersion(c4_HandlerSeq& root, c4_Persist* persist, c4_Column& walk,
                        const c4_Marker* header, int32_t newEnd);       // 5
  void WriteMarker(int32_t pos, const c4_Marker& marker);
  // Whether the datafile's first bytes already are marker.
  bool HeaderIs(const c4_Marker& marker);
  void OccupyBoth(int32_t pos, int32_t len);

  c4_Strategy& strategy_;             // written to
  c4_Column* walk_ = nullptr;         // receives walk output, or null
  c4_Differences* differences_;       // commit-aside log, or null
  c4_Allocator* space_;               // free space before the commit
  std::unique_ptr<c4_Allocator> ownSpace_;   // space_ when none was given
  c4_Allocator* nextSpace_;           // what the new version uses (== space_ unless mode 1)
  std::unique_ptr<c4_Allocator> ownNextSpace_;  // nextSpace_ in mode 1 until handed to the persist
  Pass pass_ = kPlan;                 // current pass
  bool fullScan_;                     // write everything
  bool overflow_ = false;             // an allocation found no room below 2^31
  bool adopted_ = false;              // see Adopted
  c4_Mode mode_;
  std::vector<int32_t> newPositions_; // chosen in pass 1, one per non-empty column
  size_t nextPosition_ = 0;           // read cursor into newPositions_ in pass 2
  uint8_t buffer_[kWalkBufferSize];   // walk bytes not yet in the walk column
  uint8_t* bufPtr_ = buffer_;         // end of buffered bytes
};
