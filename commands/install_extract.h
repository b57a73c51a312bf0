// Extract: writes a payload's tree into an install's work directory in one
// pass: each block and chunk is read with pread from the installer, unpacked
// and checked against its CRC-32 and digest on a pool of threads, and written
// as its data completes.  No Tcl; the caller gives the plan (from the
// payload's tables) and is told of each entry written, in the plan's order.
//
// Threads: the caller's thread makes directories and links, creates the
// files in chunks and finishes them (through the InstallWork, which one
// thread uses at a time) and tells of each entry in order; workers read,
// unpack, check and write the chunks at their offsets (WriteAt), and unpack
// and check blocks and write their small files whole (WriteNewFile, in the
// directories the caller's thread opened).  A block's job is queued once its
// files are known, so their directories exist.  Memory is bounded by the
// pool: at most two pieces per thread and a fixed budget of bytes (stored
// and unpacked) in flight, whatever the payload's size or the thread
// count; the workers share their buffers, kept for the next pieces within
// that budget.  Workers block the signals, so they reach the caller's
// thread.
//
// A piece that does not unpack to its size or fails its sums makes its file
// corrupt: with collectAll the pass goes on (writing nothing more that would
// be reported) and names every corrupt file, otherwise it stops at the first.
// Nothing of this is visible outside the work directory, so stopping leaves
// nothing to undo here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install_engine.h"

namespace ovrin_install {

// How a piece's stored bytes unpack (stored == size: kept as they are).
enum class Method { kRaw, kZstd, kZlib };

// A block or chunk: size bytes with CRC-32 crc and (with hasDigest) the
// 32-byte BLAKE2b-256 digest digest, stored as stored bytes at position pos
// of the source descriptor, or given in bytes (inMemory).  checked: already
// verified by the caller (inline contents), written as they are.
struct Piece {
  int64_t pos = 0;
  int64_t stored = 0;
  int64_t size = 0;
  Method method = Method::kRaw;
  uint32_t crc = 0;
  std::string digest;
  bool hasDigest = false;
  bool inMemory = false;
  bool checked = false;
  std::string bytes;
};

// One entry of the tree, in install order (parents first).
struct PlanEntry {
  enum class Kind { kDir, kFile, kLink };
  Kind kind = Kind::kFile;
  std::string rel;
  EntryMeta meta;
  std::string linkText;  // kLink
  int64_t size = 0;      // kFile
  // kFile: its bytes are its chunks in order, or (block >= 0) bytes
  // [offset, offset + size) of blocks[block], which must have CRC-32 crc.
  std::vector<Piece> chunks;
  int block = -1;
  int64_t offset = 0;
  uint32_t crc = 0;
  // Known damaged by the caller (a table that does not add up).
  bool corrupt = false;
};

struct ExtractOptions {
  int threads = 1;  // workers; at least 1
  bool collectAll = true;
};

// What the caller is told, on its own thread.
class ExtractSink {
 public:
  virtual ~ExtractSink() = default;
  // Entry index has been written (not called for corrupt files, nor once a
  // file was found corrupt).  false stops the pass (Extract returns false).
  virtual bool Written(size_t index) = 0;
  // Whether the caller has something to do (a signal); checked while
  // waiting.  Service is then called once no worker holds a piece;
  // false stops the pass.
  virtual bool Pending() = 0;
  virtual bool Service() = 0;
};

struct ExtractResult {
  std::vector<size_t> corrupt;  // indices of corrupt files, in order
  bool stopped = false;         // a sink asked to stop
  bool failed = false;          // error is set
  InstallError error;
};

// The most bytes one piece may state, stored or unpacked.
constexpr int64_t kMaxPiece = 64 << 20;

// Writes entries into work's new tree from sourceFd (read with pread only).
// Returns true when every entry was written and none is corrupt; false
// otherwise, with result saying why (corrupt files, a stop, or an error).
bool Extract(InstallWork& work, int sourceFd, const std::vector<PlanEntry>& entries,
             const std::vector<Piece>& blocks, const ExtractOptions& options, ExtractSink* sink,
             ExtractResult* result);

}  // namespace ovrin_install
