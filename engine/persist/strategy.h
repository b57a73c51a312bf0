// c4_Strategy: all byte-level input and output of one datafile.
//
// A storage never touches a file directly; it reads and writes through its
// strategy, which may also expose a read-only mapping of the file that
// columns read in place (mapBase, mapSize). Writes always go through
// WriteAt, never into the mapping.
//
// Positions given to ReadAt and WriteAt are relative to baseOffset, the
// absolute position at which the datafile begins (a datafile may sit at the
// end of another file). All positions and sizes are signed 32-bit: a
// datafile, and the file that carries it, is limited to 2^31 - 1 bytes.
//
// Errors: ReadAt reports a failed read by its result; every other error is
// recorded, and never thrown, in the strategy's error channel:
//  - failure: the number of failures recorded since the last ClearFailure
//    (0 while all I/O succeeded); callers test it against 0.
//  - firstError: what failed first since the last ClearFailure: its kind,
//    errno value and operation (after a failed c4_FileStrategy::Open, the
//    open's or the lock's errno value). Later failures leave it as it is.
// Failures are recorded through RecordFailure and cleared through
// ClearFailure; code that probes with a read whose failure must not count
// saves both fields and puts them back afterwards.
//
// The base class alone is a valid strategy for a storage that lives only in
// memory: it counts every read or write as a failure, so such a storage can
// never be saved anywhere.
//
// Not thread-safe: a strategy belongs to one storage and is used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "core/backing.h"

// What kind of step failed.
enum class c4_IoKind {
  kNone,       // nothing failed
  kRead,       // a read could not be done
  kWrite,      // a write could not be done
  kSync,       // flushing what was written failed
  kSize,       // the file's size could not be taken, or passes 2^31 - 1
  kOpen,       // the file could not be opened (or is a directory)
  kLock,       // the file's lock could not be taken (EAGAIN: held elsewhere)
  kRefused,    // this strategy takes no writes (memory only, an image)
  kMemory,     // a buffer could not be allocated
  kRange,      // a position or length outside what a datafile addresses
  kChanged,    // the tree changed between a commit's passes
  kDamaged,    // the datafile is damaged: not loaded, or a commit refused
};

// The first failure of a strategy since its failure was last cleared.
struct c4_IoError {
  c4_IoKind kind = c4_IoKind::kNone;
  int error = 0;                     // the errno value; 0 when none applies
  const char* operation = nullptr;   // static text: the call or step that
                                     // failed ("pwritev", "commit"); null
                                     // while kind is kNone
};

class c4_Strategy : public c4_PieceWriter {
 public:
  c4_Strategy();
  virtual ~c4_Strategy();
  c4_Strategy(const c4_Strategy&) = delete;
  c4_Strategy& operator=(const c4_Strategy&) = delete;

  // Whether there is something to read and write. Base: false.
  virtual bool IsUsable() const;
  // Reads up to length bytes at pos into buffer; returns the count read,
  // fewer at the end of the data, or -1 when the read could not be done.
  // Base: counts a failure and returns -1.
  virtual int ReadAt(int32_t pos, void* buffer, int length);
  // Writes length bytes at pos; errors go to failure. Base: counts a failure.
  virtual void WriteAt(int32_t pos, const void* buffer, int length);
  // Writes count pieces back to back from pos on, as WriteAt would one
  // after the other; stops at the first failure. Base: WriteAt per piece,
  // so a strategy that only overrides WriteAt sees every piece.
  void WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) override;
  bool Failed() const override { return failure != 0; }
  // Records a failure: failure counts one more, and firstError becomes
  // what unless it already holds an earlier failure.
  void RecordFailure(const c4_IoError& what);
  // Clears failure and firstError: from here on everything succeeded.
  void ClearFailure();
  // Flushes what was written; with limit > 0 also re-establishes the
  // mapping over the grown file. Base: nothing.
  virtual void Sync(int32_t limit);
  // Re-establishes the mapping. Base: nothing.
  virtual void Remap();
  // Cuts the file back to size bytes (an absolute length, not more than
  // the file has) after a commit that failed, so that what it appended
  // does not stay behind (on a full disk, taking the space). The mapping
  // is left alone: it was made for a file of at most that size. Errors go
  // to failure. Base: nothing.
  virtual void Truncate(int32_t size);
  // Size of the data; -1 when it cannot be determined. Base: mapSize.
  virtual int32_t FileSize();

  // Moves the start of the datafile to absolute position base; the mapping
  // stays, only the window onto it (mapBase, mapSize) moves along.
  void SetBase(int32_t base);

  // Scans the 8-byte markers before the absolute position end (a negative
  // end stands for FileSize()) for the datafile's tail and header. Returns
  // the absolute position at which the datafile's data ends, or -1 when
  // there is no datafile. With end >= 0 it also moves baseOffset and the
  // mapping window to the header and sets rootOffset and rootSize; with a
  // negative end only swapBytes may change. swapBytes is set from the
  // header's byte order mark on every success.
  int32_t LocateData(int32_t end);

  bool swapBytes;          // the datafile was written in the other byte order
  int failure;             // failures since the last clear; 0: all succeeded
  c4_IoError firstError;   // the first failure since the last clear
  const uint8_t* mapBase;  // byte at baseOffset inside a read-only mapping
                           // of the whole file, or null when not mapped
  int32_t mapSize;         // bytes addressable from mapBase
  int32_t baseOffset;      // absolute position of the datafile's first byte
  int32_t rootOffset;      // datafile position of the root walk; -1 unknown
  int32_t rootSize;        // its length; -1 for the old format or unknown
};
