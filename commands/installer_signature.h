// installer_signature: the signature an installer carries inside its own
// runtime, and its check.
//
// Every runtime holds one signature slot: kSlotSize bytes in its data
// section that begin with a magic no other bytes of the runtime repeat.
// Packing copies the runtime, appends the payload, then fills the slot of
// the copy in place (SignInstaller).  The slot, all numbers little-endian:
//
//   0   magic (32)           kSlotMagic
//   32  layout (4)           kSlotLayout
//   36  slot size (4)        kSlotSize
//   --- the variable part: zeros in an unsigned runtime ---
//   40  signed (1)           1 when the installer is signed, else 0
//   41  reserved (3)         zeros
//   44  key id (8)           minisign key id of the signing key
//   52  public key (32)      Ed25519 public key of the signing key
//   84  runtime length (8)   bytes of the runtime at the installer's start
//   92  signature (64)       Ed25519 signature of the message below
//   156 slot offset (8)      where this slot lies in the installer
//   164 reserved             zeros up to the slot's end
//
// The signed message (kMessageSize bytes):
//
//   kDomain (32)             what the signature is for, and its version
//   tree digest (64)         the runtime's bytes [0, runtime length) with
//                            the slot's variable part read as zeros
//   runtime length (8)
//   datafile start (8)       where the payload's datafile starts
//   file size (8)            the installer's size
//   tree digest (64)         bytes [datafile start, file size): the datafile
//                            and any trailer after it
//   key id (8), public key (32)
//   slot offset (8)
//
// A tree digest of a byte range is the BLAKE2b-512 of
//
//   kTreeDomain (32), piece size (8), range length (8),
//   the BLAKE2b-512 of each kPieceSize piece of the range in order (64
//   each; the last piece may be shorter, an empty range has none)
//
// so that the pieces are hashed on several threads at once: start-up pays
// for the runtime's few megabytes a fraction of one thread's time.
//
// So the runtime, the payload's metadata and the digests it holds of the
// data region are signed, while the data region itself (between the runtime
// and the datafile, read a chunk at a time and each chunk checked against
// its digest) is not read at start-up: the check's cost does not grow with
// the size of the large files.
//
// A file is read through one descriptor (at start-up the caller's, the one
// the payload is then mapped from).  The running executable, which the
// system keeps from being written, is hashed from a read-only mapping of
// it; any other file is read with pread, so that a file that shrinks while
// it is read gives an error, not a crash.
// Thread-safe; failures come back as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "minisign.h"

namespace installer_signature {

constexpr size_t kSlotSize = 512;
constexpr size_t kMagicSize = 32;
constexpr uint32_t kSlotLayout = 2;
constexpr size_t kVariableAt = 40;
constexpr size_t kMessageSize = 32 + 64 + 8 + 8 + 8 + 64 + 8 + 32 + 8;
// The pieces of a tree digest.  Small enough that a runtime of a few
// megabytes spreads over the hashing threads, large enough that their
// digests are a small part of the work.
constexpr size_t kPieceSize = 256 * 1024;
// Threads that hash pieces at once, at most.
constexpr unsigned kMaxHashThreads = 8;

// A runtime larger than this is taken for a damaged slot's length.
constexpr uint64_t kMaxRuntimeLength = uint64_t{1} << 30;

// The decoded variable part of a slot.
struct Slot {
  bool isSigned = false;
  minisign::PublicKey key{};
  uint64_t runtimeLength = 0;
  uint64_t slotOffset = 0;
  uint8_t signature[minisign::kSignatureSize]{};
};

enum class Status {
  kUnsigned,    // the slot says the installer is not signed
  kValid,       // the signature matches the installer's bytes
  kMismatch,    // the bytes are not those that were signed
  kDamaged,     // the slot or the installer's layout cannot be what was signed
  kUnreadable,  // the installer cannot be read
};

struct Result {
  Status status = Status::kUnsigned;
  Slot slot;
  std::string detail;  // what failed, for the user
};

// The slot of the running executable (kSlotSize bytes), as it was loaded.
const uint8_t* RunningSlot();

// Decodes the variable part of slot bytes.  Fails (false) on a layout this
// code does not know or on reserved bytes that are not zero.
bool DecodeSlot(const uint8_t* bytes, Slot* slot);

// Checks the installer open for reading on fd (its size from fstat), whose
// datafile starts at datafileStart.  With expected (kSlotSize bytes, the
// running runtime's own slot), the slot at the offset it records must be
// exactly those bytes, and an unsigned expected slot gives kUnsigned
// without reading the file.  Without it, the slot is the first one in the
// file ahead of the datafile.  fd stays open and its position unchanged.
Result Check(int fd, uint64_t datafileStart, const uint8_t* expected);
// The same for the file at path, opened for the check.
Result Check(const char* path, uint64_t datafileStart, const uint8_t* expected);

// Makes the Ed25519 signature of a message (by the key whose public half
// is given to SignInstaller).  Passed in, so that an executable which only
// verifies carries no signing code.
using Signer = std::function<void(const uint8_t* message, size_t size,
                                  uint8_t signature[minisign::kSignatureSize])>;

// Signs the installer at path in place with the key pub and sign stand
// for: its runtime is its first runtimeLength bytes, its datafile starts
// at datafileStart.  The runtime must hold exactly one slot.  Returns false
// with *error on failure; no byte is changed then.
bool SignInstaller(const char* path, uint64_t runtimeLength, uint64_t datafileStart,
                   const minisign::PublicKey& pub, const Signer& sign, std::string* error);

// BLAKE2b-512 of bytes [offset, offset + length) of path.
bool HashFileRange(const char* path, uint64_t offset, uint64_t length,
                   uint8_t hash[minisign::kHashSize], std::string* error);

}  // namespace installer_signature
