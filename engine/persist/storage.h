// c4_Storage: what a program opens.
//
// A storage is a view on the root table of a datafile: one row, whose
// subview properties are the storage's top-level views. All its state lives
// in that root table and in the c4_Persist the root table owns, which ties
// the tree to a strategy (a file, a buffer, or nothing for a storage that
// lives in memory only). Copies of a storage share the root table.
//
// Modes (constructors taking one): 0 read-only, 1 read-write (commits reuse
// free space and rewrite the header), 2 extend (commits only append). A file
// opened with mode > 0 is created when missing.
//
// Operations that replace the root table (Rollback, UseAside) re-point this
// storage's own view; views taken from the old root before the call keep the
// old, now detached, tables.
//
// Engine failures are return values (false, -1, an empty view); I/O errors
// also show in Strategy().failure, and what failed first in
// Strategy().firstError. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/value_ref.h"
#include "core/view.h"
#include "persist/file_lock.h"
#include "persist/mode.h"

class c4_HandlerSeq;
class c4_Persist;
class c4_Strategy;
class c4_Stream;

class c4_Storage : public c4_View {
 public:
  // In memory only: nothing can ever be committed (Commit returns false).
  c4_Storage();
  // Opens fileName through a new c4_FileStrategy (owned) and loads its
  // datafile when the file could be opened. A missing file is created for
  // the modes that write; read-only, the storage is empty and not usable.
  // The file is locked while the storage is open: shared read-only,
  // exclusive in the modes that write; a conflicting lock is waited for as
  // lockWait says, after which the storage is not usable and
  // Strategy().failure is EAGAIN. A file whose datafile fails validation
  // (Persist()->Damage()) is not opened for writing: in a mode that writes
  // the storage is then empty and not usable; read-only it is usable but
  // empty.
  c4_Storage(const char* fileName, c4_Mode mode,
             const c4_LockWait& lockWait = c4_FileLock::DefaultWait());
  // Uses the given strategy (deleted with the storage when owned) and loads
  // its datafile at once.
  c4_Storage(c4_Strategy& strategy, bool owned = false, c4_Mode mode = kModeReadWrite);
  // Shares root's table when it belongs to a storage (has a persistence
  // object); otherwise an empty in-memory storage.
  explicit c4_Storage(const c4_View& root);
  c4_Storage(const c4_Storage&) = default;
  c4_Storage& operator=(const c4_Storage&) = default;
  ~c4_Storage();

  // Value of row 0 for the subview property name, adding the property to
  // the root when missing (outside the structure: such a view is not saved).
  c4_ValueRef NamedView(const char* name);
  // The top-level view described by description ("name[props]"),
  // restructuring the storage when it differs; "name" alone removes the view
  // and returns an empty view.
  c4_View ViewAs(const char* description);
  // Restructures the whole storage to description (its top-level views,
  // without outer brackets). Data of properties that keep name and type
  // survives. Does nothing when given the text Description() returned, by
  // pointer or by equal contents (the pointer alone could name a buffer
  // that was reused since).
  void DefineStructure(const char* description);
  // The structure of the whole storage (name null or empty) or of one
  // top-level view. Valid until the next call on this storage.
  const char* Description(const char* name = nullptr);

  // REQUIRES: Persist() is not null (it is null only for a copy of a
  // storage whose root another copy replaced with Rollback or UseAside).
  c4_Strategy& Strategy() const;

  // Commits into aside from now on (see Commit) and shows the datafile as
  // amended by aside's newest entry. Returns true.
  bool UseAside(c4_Storage& aside);
  // The attached aside storage, or null.
  c4_Storage* Aside() const;

  // Writes the changes: into the aside storage when one is attached and full
  // is false, else into the datafile. False for a storage without usable
  // strategy, for mode 0 without aside (or with full), and on I/O failure;
  // the previous version on file stays intact in every failing case.
  bool Commit(bool full = false);
  // Drops all changes and reloads the datafile (full: also detaches the
  // aside storage). False, doing nothing, without usable strategy; else
  // true when no I/O failure occurred.
  bool Rollback(bool full = false);
  // Auto-commit (a Commit when the root table goes away). Returns whether
  // it was on before.
  bool SetAutoCommit(bool on = true);

  // Replaces the contents by a copy of the datafile image read from stream;
  // this storage's own file, mode and strategy stay. False, changing
  // nothing, when the stream holds no complete, sound image: it ends before
  // the length its header announces, holds an old-format image (which has
  // no tail to locate), or its structure is impossible.
  bool LoadFromStream(c4_Stream& stream);
  // The same for an image already in memory: the length bytes at image, of
  // which the header announces how many are the image. An in-memory
  // storage (no file) reads the image in place, keeping a reference to it,
  // so loading costs no copy whatever its size; any other storage copies.
  bool LoadFromImage(std::shared_ptr<const uint8_t> image, int32_t length);
  // Writes the whole storage to stream as one datafile image. Failure shows
  // only in the stream.
  void SaveToStream(c4_Stream& stream);

  // Number of free gaps in the datafile and, in *bytes, their total size;
  // -1 in modes 0 and 2 (no free-space list).
  int32_t FreeSpace(int32_t* bytes = nullptr);
  // The free ranges of the datafile as start, end, start, end ...; false in
  // modes 0 and 2 (no free-space list).
  bool FreeRanges(std::vector<int32_t>& ranges) const;

  // The persistence object of the root table.
  c4_Persist* Persist() const;

 private:
  void Initialize(c4_Strategy& strategy, bool owned, c4_Mode mode);
  // Makes the loaded root (one reference, given up here) the contents;
  // false when there is none.
  bool TakeLoaded(c4_HandlerSeq* loaded);
  // This view follows the persist's current root (the old root forgets
  // the persist when it is replaced, so the caller passes it).
  void Repoint(c4_Persist* persist);
};
