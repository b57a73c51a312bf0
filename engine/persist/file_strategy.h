// c4_FileStrategy: a datafile in a file of its own or at the end of another.
//
// Uses a C library FILE handle, either one handed in (never closed here) or
// one opened by Open (closed at destruction). Reads and writes go straight
// to its descriptor at their positions, bypassing the FILE buffers. Every descriptor of a datafile
// gets the close-on-exec flag. While the file is not empty it is mapped
// read-only and shared as a whole, so columns read their bytes in place;
// a mapping that cannot be made is not an error (reads go through ReadAt).
//
// Open locks the file (c4_FileLock) before it reads or maps anything: a
// shared lock for mode 0, an exclusive one for mode > 0, held until the file
// is closed. So a writer never reuses space that a reader's mapping still
// shows, and two writers never commit over each other. A handle handed to
// the constructor is the caller's and is not locked here.
//
// Sync flushes the FILE buffers (whatever the owner of a handed-in handle
// left in them) and then the file's data to stable storage
// (fdatasync), so that a commit's order of writes holds across a crash.
//
// States: closed (file null), open without mapping (empty file or mapping
// failed), open and mapped. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdio>

#include "persist/file_lock.h"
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
  // ftruncate; a file that is not longer than size is left as it is.
  void Truncate(int32_t size) override;
  // Size of the whole file; -1 (and failure set) when it cannot be taken or
  // does not fit in a signed 32-bit number.
  int32_t FileSize() override;

  // Opens name: for reading and writing when mode > 0, else for reading,
  // and locks it, waiting as lockWait says for a conflicting lock to go.
  // On success maps the file and returns true. When mode > 0 and the file
  // does not exist, creates it (empty) and still returns false (IsUsable()
  // tells whether a file is now open). On failure the file stays closed
  // (IsUsable() false) and failure holds the errno value: EAGAIN when
  // another storage kept the file locked, EISDIR for a directory. A file
  // this strategy opened before is closed first. Success clears the
  // failure (ClearFailure).
  virtual bool Open(const char* name, int mode);
  // Unmaps and closes the file Open opened, which drops its lock.
  void Close();


  FILE* file;       // the handle in use, or null
  FILE* ownedFile;  // the handle Open opened, closed at destruction, or null
  // How long and how Open waits for a conflicting lock. Default
  // c4_FileLock::DefaultWait().
  c4_LockWait lockWait;

 private:
  void Adopt(FILE* handle);
  void Unmap();
  // Maps the file's first length bytes, when length > 0 (nothing mapped).
  void Map(int32_t length);
  // Records the error of the last FILE call (ferror, else errno, else EIO)
  // as a failure of that kind and operation.
  void RecordError(c4_IoKind kind, const char* operation);
  // What WriteAt and WritePieces do.
  void Write(int32_t pos, const c4_WritePiece* pieces, int count);

  void* mapStart_;      // start of the current mapping (file offset 0)
  size_t mapLength_;    // its length in bytes; 0 when nothing is mapped
};
