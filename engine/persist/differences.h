// c4_Differences: the commit-aside log kept in a separate "aside" storage.
//
// A storage with an aside storage attached commits into the aside instead of
// its own datafile: every changed column becomes an entry of the aside's
// view "_C", holding the column's datafile position at the time (_O) and a
// list of chunks (_D) that turn the datafile's bytes into the new contents.
// The root walk of each such commit is stored as the newest entry, so that
// opening the datafile with the aside attached shows the amended version.
// A column refers to entry e by the position ~e (negative).
//
// Layout in the aside storage: _C[_O:I,_D[_K:I,_R:I,_B:B]]
//   _O  datafile position the column had when the entry was recorded
//   _K  bytes to pass over before the chunk
//   _R  bytes to insert (> 0) or remove (< 0) at that point
//   _B  bytes stored at that point
//
// Entries written here hold the runs in which the column differs from the
// datafile's bytes at its base position (as loading reads them, the
// column's size long), as chunks that only overwrite: so a one-value
// change costs a few bytes, not a copy of the column. Bytes the datafile
// does not hold there, and every column without a base (the root walk
// included), go in whole. The entries thus rely on the datafile staying as
// it was, as the positions of unchanged columns in the root walk already
// do. Apply accepts any chunk list and keeps every step within the column.
// The aside storage must itself be committed for entries to reach its own
// file. Owned by one c4_Persist; one thread at a time.
#pragma once

#include <cstdint>

#include "core/property.h"
#include "core/view.h"
#include "persist/storage.h"

class c4_Bytes;
class c4_Column;

class c4_Differences {
 public:
  // The structure of the log, as declared in the aside storage.
  static constexpr const char* kLayout = "_C[_O:I,_D[_K:I,_R:I,_B:B]]";

  explicit c4_Differences(c4_Storage& aside);
  ~c4_Differences();

  c4_Differences(const c4_Differences&) = delete;
  c4_Differences& operator=(const c4_Differences&) = delete;

  // Appends an empty entry and returns its number.
  int NewEntry();
  // Entry id becomes the chunks that turn the base bytes into the column's
  // contents, and the base position: the column's position, or for a
  // column read through an entry, that entry's base. A negative id is
  // ignored.
  void StoreEntry(int id, c4_Column& column);
  // _O of entry id; 0 when there is no such entry.
  int32_t BasePosition(int id) const;
  // Applies the chunks of entry id to the column, in order. Steps that would
  // reach outside the column are cut to it; a missing entry changes nothing.
  void Apply(int id, c4_Column& column) const;
  // The root walk of the newest entry (its first chunk), when there is one;
  // otherwise out is left alone.
  void LatestRoot(c4_Bytes& out) const;

  // Number of entries.
  int NumEntries() const;
  // Total bytes of the chunks of entry id; 0 when there is no such entry.
  int64_t EntryBytes(int id) const;

  // The aside storage.
  c4_Storage& Aside() { return aside_; }

 private:
  c4_Property pCols_;    // _C: the entries
  c4_Property pOrig_;    // _O
  c4_Property pDiff_;    // _D: the chunks of an entry
  c4_Property pKeep_;    // _K
  c4_Property pResize_;  // _R
  c4_Property pBytes_;   // _B
  c4_Storage aside_;     // shares the aside's root table
  c4_View entries_;      // the aside's view _C
  c4_View scratch_;      // chunk list of one entry being built
};
