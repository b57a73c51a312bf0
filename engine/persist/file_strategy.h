// c4_FileStrategy: a datafile in a file of its own or at the end of another.
//
// Uses a C library FILE handle, either one handed in (never closed here) or
// one opened by Open (closed at destruction). Reads and writes go straight
// to its descriptor at their positions, bypassing the FILE buffers. Every descriptor of a datafile
// gets the close-on-exec flag. While the file is not empty it is mapped
// read-only and shared as a whole, so columns read their bytes in place;
// a mapping that cannot be made is not an error (reads go through ReadAt).
//
// Sync flushes the FILE buffers (whatever the owner of a handed-in handle
// left in them) and then the file's data to stable storage
// (fdatasync), so that a commit's order of writes holds across a crash.
//
// States: closed (file null), open without mapping (empty file or mapping
// failed), open and mapped. Not thread-safe.
#ifndef COLVANE_PERSIST_FILE_STRATEGY_H
#define COLVANE_PERSIST_FILE_STRATEGY_H

#include <cstddef>
#include <cstdio>

#include "persist/strategy.h"

class c4_FileStrategy : public c4_Strategy {
 public:
  // Uses file (may be null; not owned, never closed here) and maps it.
  explicit c4_FileStrategy(FILE* file = nullptr);
  // Unmaps, then closes the file that Open opened.
  ~c4_FileStrategy() override;

  // True when a file is in use.
  bool IsUsable() const override;
  int ReadAt(int32_t pos, void* buffer, int length) override;
  void WriteAt(int32_t pos, const void* buffer, int length) override;
  // Few system calls: the pieces go out together (pwritev).
  void WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) override;
  // Flushes the FILE buffers and the file data to disk; errors go to
  // failure and skip the rest. With limit > 0 then remaps. Never truncates.
  void Sync(int32_t limit) override;
  // Drops the mapping and maps the whole file again when it is not empty.
  void Remap() override;
  // Size of the whole file; -1 (and failure set) when it cannot be taken or
  // does not fit in a signed 32-bit number.
  int32_t FileSize() override;
  // Returns 0.
  int32_t Generation() const override;

  // Opens name: "r+b" when mode > 0, else "rb". On success maps the file and
  // returns true. When mode > 0 and the file cannot be opened, creates it
  // with "w+b" and still returns false (IsUsable() tells whether a file is
  // now open). With mode <= 0 a failed open returns false and leaves file
  // null. A file this strategy opened before is closed first.
  virtual bool Open(const char* name, int mode);

  FILE* file;       // the handle in use, or null
  FILE* ownedFile;  // the handle Open opened, closed at destruction, or null

 private:
  void Adopt(FILE* handle);
  void Unmap();
  // Maps the file's first length bytes, when length > 0 (nothing mapped).
  void Map(int32_t length);
  void RecordError();
  // What WriteAt and WritePieces do.
  void Write(int32_t pos, const c4_WritePiece* pieces, int count);

  void* mapStart_;      // start of the current mapping (file offset 0)
  size_t mapLength_;    // its length in bytes; 0 when nothing is mapped
};

#endif  // COLVANE_PERSIST_FILE_STRATEGY_H
