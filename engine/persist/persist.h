// c4_Persist: ties a storage's root table to its strategy.
//
// Owns what a storage needs beyond its tables: the strategy (when owned),
// the free-space list (mode 1 only), the commit-aside differences log, the
// root walk as last loaded or committed, the auto-commit hook and the state
// of the old-format reader. Opening (OpenData, LoadTree), commit, rollback
// and the stream image live here; the saver does the writing.
//
// Columns call MarkUsed for every place they read, and AsideBase /
// ApplyAside for places that name a differences entry. Handlers of an
// old-format datafile read their locations through ReadOldValue and
// ReadOldLocation, strictly in sequence.
//
// Owned by the storage's root table; used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "core/backing.h"
#include "core/bytes.h"
#include "persist/datafile.h"
#include "persist/mode.h"

class c4_Allocator;
class c4_Column;
class c4_Differences;
class c4_HandlerSeq;
class c4_Storage;
class c4_Strategy;
class c4_Stream;

class c4_Persist : public c4_Backing {
 public:
  // mode: 0 read-only, 1 read-write, 2 extend. With owned set the strategy
  // is deleted with the persist. Mode 1 gets a free-space list at once.
  c4_Persist(c4_Strategy& strategy, bool owned, c4_Mode mode);
  ~c4_Persist() override;
  c4_Persist(const c4_Persist&) = delete;
  c4_Persist& operator=(const c4_Persist&) = delete;

  // The persist behind a table or column (every c4_Backing is one).
  static c4_Persist* Of(c4_Backing* backing) { return static_cast<c4_Persist*>(backing); }

  c4_Strategy& Strategy() const { return *strategy_; }

  // --- c4_Backing, for the tables and columns of core ---
  const uint8_t* MapBase() const override;
  int32_t MapSize() const override;
  bool SwapBytes() const override;
  int ReadAt(int32_t pos, void* buffer, int length) override;
  bool TryRead(int32_t pos, void* buffer, int length) override;

  int Mode() const { return mode_; }
  // The current root table (not owned; it owns this persist).
  c4_HandlerSeq& Root() const { return *root_; }
  void SetRoot(c4_HandlerSeq* root) { root_ = root; }

  // --- Commit, rollback, aside ---

  // Writes the changes (see c4_Storage::Commit). True when no I/O failure
  // was recorded in the strategy during the commit.
  bool Commit(bool full);
  // Drops the root table's stored state, makes a new root and loads the
  // datafile again; full also detaches the aside storage. True when the
  // strategy recorded no failure.
  bool Rollback(bool full);
  // Commits go into aside from now on; shows the datafile as amended by its
  // newest entry (a rollback). Returns true.
  bool UseAside(c4_Storage& aside);
  // The attached aside storage, or null.
  c4_Storage* Aside() const;
  // Turns auto-commit on or off; returns whether it was on.
  bool SetAutoCommit(bool on);
  // Commit(false) when auto-commit is on. Called by a root table that is
  // about to go away.
  void RunAutoCommit() override;

  // --- Loading ---

  // Finds the datafile (see c4_Strategy::LocateData). False when the
  // strategy failed or holds no datafile (the base then moves to the end of
  // the file, so that a commit appends). In the current format, walk gets
  // the place of the root walk.
  bool OpenData(c4_Column& walk);
  // Opens the datafile and builds the root table's tree from it. A damaged
  // datafile leaves the root empty (and counts a failure in the strategy);
  // Damage() tells what failed.
  void LoadTree();
  // What made the last load fail validation: kNone when the file held a
  // sound datafile or none at all. While it is not kNone, commits to the
  // datafile (modes 1 and 2) are refused, so that a damaged datafile is
  // never buried under a new one; a commit into an aside storage still
  // goes.
  c4_Damage Damage() const { return damage_; }

  // A new read-only root table (with its own persist over a memory buffer)
  // holding the datafile image read from stream; null when the stream holds
  // no complete, sound image. The caller holds the one reference.
  static c4_HandlerSeq* LoadStream(c4_Stream* stream);
  // The same for an image that lies in memory already (length bytes at
  // image, of which the header announces how many are the image): it is
  // read in place, and the new root's persist holds the reference that
  // keeps the bytes alive. Null when they hold no complete, sound image.
  static c4_HandlerSeq* LoadImage(std::shared_ptr<const uint8_t> image, int32_t length);
  // Makes the image that LoadStream or LoadImage read into `loaded` the content of this
  // persist's own root without copying it: the image becomes this
  // persist's pseudo-mapping, kept until the persist goes, and the columns
  // read it in place and copy a segment only when it changes.  Applies only
  // to an in-memory storage (the base strategy, nothing mapped yet, a root
  // without columns) and an image in native byte order; returns false
  // otherwise, having changed nothing, and the caller copies the data.
  // (It also returns false, keeping the buffer, should the image not load
  // into this root after all; the caller's copy then replaces what did.)
  bool AdoptImage(c4_HandlerSeq& loaded);
  // Writes root's whole tree to stream as one datafile image.
  static void SaveStream(c4_Stream* stream, c4_HandlerSeq& root);

  // --- Used by columns and the saver ---

  // Records that [pos, pos + len) is in use (free-space list, mode 1).
  void MarkUsed(int32_t pos, int32_t len) override;
  // Datafile position recorded for differences entry id; 0 without a log.
  int32_t AsideBase(int id) override;
  // Applies differences entry id to column; nothing without a log.
  void ApplyAside(int id, c4_Column& column) override;
  // Number of entries in the differences log (0 without one).
  int AsideEntries() const;
  // Bytes held by differences entry id (0 without a log or entry).
  int64_t AsideBytes(int id) const;
  // Whether [pos, pos + size) lies inside the data area of the datafile
  // as opened (pos > 0).
  bool PlaceFits(int32_t pos, int32_t size) const;
  // The saver hands over the free-space list of the new version.
  void TakeSpace(std::unique_ptr<c4_Allocator> space);
  // Whether a datafile version exists at the base: one was loaded, or a
  // commit wrote its commit marker. Until then whatever lies past the base
  // (left by failed commits) belongs to no version.
  bool HasData() const { return hasData_; }
  void SetHasData(bool on) { hasData_ = on; }
  // The free-space list, or null (modes 0 and 2).
  c4_Allocator* Space() const { return space_.get(); }
  // The differences log, or null.
  c4_Differences* Differences() const { return differences_.get(); }

  // Number of free gaps and, in *bytes, their total size; -1 without a
  // free-space list.
  int32_t FreeSpace(int32_t* bytes);

  // --- Old-format reading (strictly in sequence) ---

  // The next varint of the old-format stream; 0 once the stream is damaged.
  int32_t ReadOldValue();
  // A size and, when it is above 0, a position; gives column that place
  // unless it lies outside the datafile (then the stream counts as damaged
  // and the column is left alone).
  void ReadOldLocation(c4_Column& column);
  // n raw bytes at the reader's position into buffer; false (buffer zeroed)
  // when they cannot all be read.
  bool ReadOldBytes(void* buffer, int n);
  // Charges rows to the old-format reader's row budget; false (and the
  // stream damaged) when the datafile cannot plausibly hold them.
  bool SpendOldRows(int32_t rows);
  // Whether the old-format stream turned out to be impossible.
  bool OldFormatDamaged() const { return oldDamaged_; }
  // The type letter a handler of an old-format table is loaded as: the
  // structure's letter ('M' stays 'M'), else the handler's.
  static char OldFormatType(c4_HandlerSeq& table, int column);

 private:
  static constexpr int kOldBufferSize = 512;
  static constexpr int kOldChunk = 500;  // bytes read per refill

  bool LoadCurrent(c4_Column& walk);
  // A new read-only root over strategy (taken over) holding the datafile
  // it locates; null, the strategy deleted, when there is none.
  static c4_HandlerSeq* OpenImage(c4_Strategy* strategy);
  void LoadOld();
  void ResetRoot();
  bool FillOld();

  std::unique_ptr<c4_Allocator> space_;   // mode 1 only
  c4_Strategy* strategy_;                 // the strategy in use
  std::unique_ptr<c4_Strategy> ownedStrategy_;  // the same, when the persist owns it
  c4_HandlerSeq* root_ = nullptr;         // not owned
  std::unique_ptr<c4_Differences> differences_;
  c4_Bytes rootWalk_;                     // as last loaded or committed
  bool autoCommit_ = false;               // the commit hook
  c4_Mode mode_;
  int32_t extent_ = 0;                    // end of the data area as opened
  int32_t openedSize_ = 0;                // file size OpenData found
  bool hasData_ = false;                  // see HasData
  c4_Damage damage_ = c4_Damage::kNone;   // see Damage

  // The image adopted by AdoptImage (a stream's buffer, or mapped bytes
  // shared with whoever else reads them), or null. As a member it is let go
  // only after the destructor has made every column drop its references
  // into it.
  std::shared_ptr<const uint8_t> image_;

  // Old-format reader.
  std::unique_ptr<uint8_t[]> oldBuffer_;  // kOldBufferSize bytes, on demand
  const uint8_t* oldCurr_ = nullptr;      // next unread byte in the buffer
  const uint8_t* oldLimit_ = nullptr;     // end of the buffered bytes
  int32_t oldPos_ = -1;                   // datafile position after the buffered bytes
  bool oldDamaged_ = false;
  int64_t oldRows_ = 0;                   // rows charged so far
};
