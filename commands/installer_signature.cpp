// The installer signature: see installer_signature.h.

#include "installer_signature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "blake2b.h"

namespace installer_signature {

namespace {

// Offsets in the slot (see the header's table).
constexpr size_t kLayoutAt = kMagicSize;
constexpr size_t kSizeAt = kLayoutAt + 4;
constexpr size_t kFlagAt = kVariableAt;
constexpr size_t kKeyIdAt = kFlagAt + 4;
constexpr size_t kKeyAt = kKeyIdAt + minisign::kKeyIdSize;
constexpr size_t kLengthAt = kKeyAt + minisign::kPublicKeySize;
constexpr size_t kSignatureAt = kLengthAt + 8;
constexpr size_t kSlotOffsetAt = kSignatureAt + minisign::kSignatureSize;
constexpr size_t kReservedAt = kSlotOffsetAt + 8;

// What the signature is for, padded with zeros to 32 bytes: a signature
// over an installer can never be taken for one over another kind of data.
constexpr char kDomain[32] = "ovrin installer signature v2";
// The same for the root of a tree digest.
constexpr char kTreeDomain[32] = "ovrin installer piece tree v1";

// Bytes read at a time when hashing.
constexpr size_t kReadSize = 1 << 20;

struct SlotImage {
  uint8_t magic[kMagicSize];
  uint8_t layout[4];
  uint8_t size[4];
  uint8_t variable[kSlotSize - kVariableAt];
};
static_assert(sizeof(SlotImage) == kSlotSize, "the slot is packed");

}  // namespace

}  // namespace installer_signature

// The running executable's slot.  Written only by the packing tool, in the
// copy of the runtime inside an installer; never changed at run time.  It
// has external linkage and is marked used so that neither the compiler nor
// the linker drops it or folds its zeros into the code that reads it.
__attribute__((used)) installer_signature::SlotImage ovrinSignatureSlot = {
    // "ovrin-signature-slot" and twelve bytes that make the magic unlikely
    // anywhere else.
    {'o', 'v', 'r', 'i', 'n',  '-',  's',  'i',  'g',  'n',  'a',  't',  'u',  'r',  'e',  '-',
     's', 'l', 'o', 't', 0x5e, 0x1b, 0xc4, 0x7a, 0x93, 0x0d, 0xe2, 0x68, 0xaf, 0x31, 0xf7, 0x0c},
    {installer_signature::kSlotLayout, 0, 0, 0},
    {installer_signature::kSlotSize & 255, installer_signature::kSlotSize >> 8, 0, 0},
    {}};

namespace installer_signature {

namespace {

uint64_t ReadLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads exactly n bytes at offset; a short file is an error.
bool ReadAt(int fd, uint64_t offset, uint8_t* buf, size_t n, std::string* error) {
  while (n > 0) {
    ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = Reason("cannot read the installer");
      return false;
    }
    if (got == 0) {
      *error = "the installer is shorter than it was a moment ago";
      return false;
    }
    buf += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The BLAKE2b-512 of the n bytes at p, which lie at file offset at, with
// those in [zeroFrom, zeroTo) read as zeros.
void HashPiece(const uint8_t* p, size_t n, uint64_t at, uint64_t zeroFrom, uint64_t zeroTo,
               uint8_t* out) {
  uint64_t from = std::min<uint64_t>(std::max(zeroFrom, at), at + n);
  uint64_t to = std::max<uint64_t>(std::min(zeroTo, at + n), from);
  if (from == to) {
    Blake2b::Hash(p, n, out, minisign::kHashSize);
    return;
  }
  static const uint8_t kZeros[kSlotSize] = {};
  Blake2b b(minisign::kHashSize);
  b.Update(p, static_cast<size_t>(from - at));
  for (uint64_t z = from; z < to;) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(to - z, sizeof kZeros));
    b.Update(kZeros, k);
    z += k;
  }
  b.Update(p + (to - at), static_cast<size_t>(at + n - to));
  b.Final(out);
}

// The tree digest (see the header) of bytes [offset, offset + length) of
// fd, with the bytes in [zeroFrom, zeroTo) (file offsets) read as zeros.
// With mapped (the range's bytes, mapped from fd), the pieces are hashed in
// place; else they are read.  The pieces are hashed by up to
// kMaxHashThreads threads, the caller's among them; when no thread can be
// started, the caller hashes them all.
bool TreeHash(int fd, const uint8_t* mapped, uint64_t offset, uint64_t length, uint64_t zeroFrom,
              uint64_t zeroTo, uint8_t hash[minisign::kHashSize], std::string* error) {
  size_t pieces = static_cast<size_t>((length + kPieceSize - 1) / kPieceSize);
  std::vector<uint8_t> digests(pieces * minisign::kHashSize);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t workers = std::max<size_t>(1, std::min<size_t>({pieces, kMaxHashThreads, cores}));
  // Every buffer is allocated here: a thread that allocated its own would
  // first make itself a malloc arena, which costs more than its piece.
  size_t bufferSize = mapped ? 0 : static_cast<size_t>(std::min<uint64_t>(length, kPieceSize));
  std::vector<std::vector<uint8_t>> buffers(workers, std::vector<uint8_t>(bufferSize));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  auto work = [&](uint8_t* buf) {
    std::string myError;
    for (size_t i = next++; i < pieces && !failed; i = next++) {
      uint64_t at = offset + uint64_t{i} * kPieceSize;
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceSize, offset + length - at));
      const uint8_t* p = mapped ? mapped + (at - offset) : buf;
      if (!mapped && !ReadAt(fd, at, buf, n, &myError)) {
        std::lock_guard<std::mutex> guard(errorMutex);
        if (!failed.exchange(true)) *error = myError;
        return;
      }
      HashPiece(p, n, at, zeroFrom, zeroTo, digests.data() + i * minisign::kHashSize);
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work, buffers[t].data());
    } catch (const std::system_error&) {
      break;  // fewer threads: the pieces are still all hashed
    }
  }
  work(buffers[0].data());
  for (std::thread& t : threads) t.join();
  if (failed) return false;
  uint8_t head[sizeof kTreeDomain + 16];
  std::memcpy(head, kTreeDomain, sizeof kTreeDomain);
  WriteLe64(head + sizeof kTreeDomain, kPieceSize);
  WriteLe64(head + sizeof kTreeDomain + 8, length);
  Blake2b root(minisign::kHashSize);
  root.Update(head, sizeof head);
  root.Update(digests.data(), digests.size());
  root.Final(hash);
  return true;
}

// Whether st is the status of the executable this process runs.
bool IsRunningExecutable(const struct stat& st) {
  struct stat self;
  return stat("/proc/self/exe", &self) == 0 && self.st_dev == st.st_dev && self.st_ino == st.st_ino;
}

// A read-only mapping of a byte range of a file, gone with the object.
class RangeMap {
 public:
  RangeMap(int fd, uint64_t offset, uint64_t length) {
    if (length == 0) return;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    uint64_t from = offset / static_cast<uint64_t>(page) * static_cast<uint64_t>(page);
    span_ = static_cast<size_t>(offset - from + length);
    void* start =
        mmap(nullptr, span_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(from));
    if (start == MAP_FAILED) return;
    start_ = start;
    data_ = static_cast<const uint8_t*>(start) + (offset - from);
  }
  ~RangeMap() {
    if (start_ != nullptr) munmap(start_, span_);
  }
  RangeMap(const RangeMap&) = delete;
  RangeMap& operator=(const RangeMap&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  void* start_ = nullptr;
  size_t span_ = 0;
  const uint8_t* data_ = nullptr;
};

bool HashRange(int fd, uint64_t offset, uint64_t length, uint8_t hash[minisign::kHashSize],
               std::string* error) {
  Blake2b state(minisign::kHashSize);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, kReadSize)));
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, kReadSize));
    if (!ReadAt(fd, offset, buf.data(), n, error)) return false;
    state.Update(buf.data(), n);
    offset += n;
    length -= n;
  }
  state.Final(hash);
  return true;
}

// Offsets of the slots (their magic) in bytes [0, size) of data.
std::vector<size_t> FindSlots(const uint8_t* data, size_t size) {
  std::vector<size_t> found;
  const uint8_t* magic = RunningSlot();
  size_t pos = 0;
  while (pos + kMagicSize <= size) {
    const void* hit = memmem(data + pos, size - pos, magic, kMagicSize);
    if (hit == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    found.push_back(at);
    pos = at + 1;
  }
  return found;
}

// The message that the signature signs.
void Message(const uint8_t runtimeHash[minisign::kHashSize], uint64_t runtimeLength,
             uint64_t datafileStart, uint64_t fileSize, const uint8_t dataHash[minisign::kHashSize],
             const minisign::PublicKey& key, uint64_t slotOffset, uint8_t out[kMessageSize]) {
  uint8_t* p = out;
  std::memcpy(p, kDomain, sizeof kDomain);
  p += sizeof kDomain;
  std::memcpy(p, runtimeHash, minisign::kHashSize);
  p += minisign::kHashSize;
  WriteLe64(p, runtimeLength);
  WriteLe64(p + 8, datafileStart);
  WriteLe64(p + 16, fileSize);
  p += 24;
  std::memcpy(p, dataHash, minisign::kHashSize);
  p += minisign::kHashSize;
  std::memcpy(p, key.keyId, minisign::kKeyIdSize);
  p += minisign::kKeyIdSize;
  std::memcpy(p, key.key, minisign::kPublicKeySize);
  p += minisign::kPublicKeySize;
  WriteLe64(p, slotOffset);
}

// The tree digest of the runtime [0, runtimeLength) whose slot lies at
// slotAt, the slot's variable part read as zeros.
bool HashRuntime(int fd, const uint8_t* mapped, uint64_t runtimeLength, uint64_t slotAt,
                 uint8_t hash[minisign::kHashSize], std::string* error) {
  return TreeHash(fd, mapped, 0, runtimeLength, slotAt + kVariableAt, slotAt + kSlotSize, hash,
                  error);
}

// The offset of the runtime's one slot, which must end inside it.
bool OnlySlot(int fd, uint64_t runtimeLength, size_t* slotAt, std::string* error) {
  std::vector<uint8_t> runtime(static_cast<size_t>(runtimeLength));
  if (!ReadAt(fd, 0, runtime.data(), runtime.size(), error)) return false;
  std::vector<size_t> slots = FindSlots(runtime.data(), runtime.size());
  if (slots.size() != 1 || slots[0] + kSlotSize > runtime.size()) {
    *error = slots.empty() ? "the runtime has no signature slot"
                           : "the runtime holds " + std::to_string(slots.size()) +
                                 " signature slots, not one";
    return false;
  }
  *slotAt = slots[0];
  return true;
}

Result Fail(Status status, const std::string& detail, const Slot& slot = Slot()) {
  Result r;
  r.status = status;
  r.slot = slot;
  r.detail = detail;
  return r;
}

// The offset of the first slot in bytes [0, end) of fd, or false.
bool FirstSlot(int fd, uint64_t end, uint64_t* at, std::string* error) {
  std::vector<uint8_t> buf(kReadSize + kMagicSize);
  uint64_t pos = 0;
  while (pos < end) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(end - pos, buf.size()));
    if (!ReadAt(fd, pos, buf.data(), n, error)) return false;
    std::vector<size_t> found = FindSlots(buf.data(), n);
    if (!found.empty()) {
      *at = pos + found[0];
      return true;
    }
    if (pos + n >= end) break;
    // Overlapping windows, so that a magic across their border is found.
    pos += n - (kMagicSize - 1);
  }
  error->clear();
  return false;
}

}  // namespace

const uint8_t* RunningSlot() {
  const void* p = &ovrinSignatureSlot;
  // Whatever the compiler knows of the initialiser, the bytes are read.
  asm volatile("" : "+r"(p));
  return static_cast<const uint8_t*>(p);
}

bool DecodeSlot(const uint8_t* bytes, Slot* slot) {
  if (ReadLe(bytes + kLayoutAt, 4) != kSlotLayout || ReadLe(bytes + kSizeAt, 4) != kSlotSize) {
    return false;
  }
  uint8_t flag = bytes[kFlagAt];
  if (flag > 1 || !AllZero(bytes + kFlagAt + 1, 3) ||
      !AllZero(bytes + kReservedAt, kSlotSize - kReservedAt)) {
    return false;
  }
  if (flag == 0) {
    *slot = Slot();
    return AllZero(bytes + kVariableAt, kSlotSize - kVariableAt);
  }
  slot->isSigned = true;
  std::memcpy(slot->key.keyId, bytes + kKeyIdAt, minisign::kKeyIdSize);
  std::memcpy(slot->key.key, bytes + kKeyAt, minisign::kPublicKeySize);
  slot->runtimeLength = ReadLe(bytes + kLengthAt, 8);
  slot->slotOffset = ReadLe(bytes + kSlotOffsetAt, 8);
  std::memcpy(slot->signature, bytes + kSignatureAt, minisign::kSignatureSize);
  return true;
}

bool HashFileRange(const char* path, uint64_t offset, uint64_t length,
                   uint8_t hash[minisign::kHashSize], std::string* error) {
  Fd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = Reason(path);
    return false;
  }
  return HashRange(fd.get(), offset, length, hash, error);
}

Result Check(int fd, uint64_t datafileStart, const uint8_t* expected) {
  Slot slot;
  if (expected != nullptr) {
    if (!DecodeSlot(expected, &slot)) {
      return Fail(Status::kDamaged, "the runtime's signature slot is damaged");
    }
    if (!slot.isSigned) return Fail(Status::kUnsigned, "");
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(Status::kUnreadable, Reason("the installer"), slot);
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (datafileStart > fileSize) {
    return Fail(Status::kDamaged, "the payload lies outside the installer", slot);
  }
  std::string error;
  if (expected == nullptr) {
    uint64_t at = 0;
    if (!FirstSlot(fd, datafileStart, &at, &error)) {
      // A runtime older than signatures has no slot: not signed.
      return Fail(error.empty() ? Status::kUnsigned : Status::kUnreadable, error);
    }
    uint8_t bytes[kSlotSize];
    if (at + kSlotSize > fileSize || !ReadAt(fd, at, bytes, kSlotSize, &error) ||
        !DecodeSlot(bytes, &slot)) {
      return Fail(Status::kDamaged, "the signature slot is damaged");
    }
    if (!slot.isSigned) return Fail(Status::kUnsigned, "", slot);
    if (slot.slotOffset != at) {
      return Fail(Status::kDamaged, "the signature slot is not where it says it is", slot);
    }
  }
  if (slot.runtimeLength < kSlotSize || slot.runtimeLength > datafileStart ||
      slot.runtimeLength > kMaxRuntimeLength) {
    return Fail(Status::kDamaged, "the signed runtime length does not fit the installer", slot);
  }
  if (slot.slotOffset > slot.runtimeLength - kSlotSize) {
    return Fail(Status::kDamaged, "the signature slot lies outside the signed runtime", slot);
  }
  if (expected != nullptr) {
    uint8_t bytes[kSlotSize];
    if (!ReadAt(fd, slot.slotOffset, bytes, kSlotSize, &error)) {
      return Fail(Status::kUnreadable, error, slot);
    }
    if (std::memcmp(bytes, expected, kSlotSize) != 0) {
      return Fail(Status::kMismatch, "the installer file is not the runtime that is running", slot);
    }
  }
  // The running installer is hashed in place: the system keeps an
  // executable that runs from being written, so it cannot shrink under the
  // mapping.  Any other file (also one put in the running installer's
  // place before it was opened) is read, so that one that shrinks gives an
  // error rather than a fault.  (A mapping that fails is read too.)
  bool running = expected != nullptr && IsRunningExecutable(st);
  RangeMap runtimeMap(fd, 0, running ? slot.runtimeLength : 0);
  RangeMap dataMap(fd, datafileStart, running ? fileSize - datafileStart : 0);
  uint8_t runtimeHash[minisign::kHashSize];
  if (!HashRuntime(fd, runtimeMap.data(), slot.runtimeLength, slot.slotOffset, runtimeHash,
                   &error)) {
    return Fail(Status::kUnreadable, error, slot);
  }
  uint8_t dataHash[minisign::kHashSize];
  if (!TreeHash(fd, dataMap.data(), datafileStart, fileSize - datafileStart, 0, 0, dataHash,
                &error)) {
    return Fail(Status::kUnreadable, error, slot);
  }
  uint8_t message[kMessageSize];
  Message(runtimeHash, slot.runtimeLength, datafileStart, fileSize, dataHash, slot.key,
          slot.slotOffset, message);
  if (!minisign::VerifyDetached(slot.key.key, slot.signature, message, sizeof message)) {
    return Fail(Status::kMismatch, "the installer was changed after it was signed", slot);
  }
  Result r;
  r.status = Status::kValid;
  r.slot = slot;
  return r;
}

Result Check(const char* path, uint64_t datafileStart, const uint8_t* expected) {
  if (expected != nullptr) {
    Slot slot;
    if (DecodeSlot(expected, &slot) && !slot.isSigned) return Fail(Status::kUnsigned, "");
  }
  Fd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(Status::kUnreadable, Reason(path));
  return Check(fd.get(), datafileStart, expected);
}

bool SignInstaller(const char* path, uint64_t runtimeLength, uint64_t datafileStart,
                   const minisign::PublicKey& pub, const Signer& sign, std::string* error) {
  Fd fd(open(path, O_RDWR | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    *error = Reason(path);
    return false;
  }
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (runtimeLength < kSlotSize || runtimeLength > datafileStart || datafileStart > fileSize ||
      runtimeLength > kMaxRuntimeLength) {
    *error = "the runtime and the payload do not fit the installer's size";
    return false;
  }
  size_t slotAt = 0;
  if (!OnlySlot(fd.get(), runtimeLength, &slotAt, error)) {
    if (error->find("no signature slot") != std::string::npos) {
      *error += " (it was built before installers could be signed)";
    }
    return false;
  }
  uint8_t head[kVariableAt];
  if (!ReadAt(fd.get(), slotAt, head, sizeof head, error)) return false;
  if (ReadLe(head + kLayoutAt, 4) != kSlotLayout || ReadLe(head + kSizeAt, 4) != kSlotSize) {
    *error = "the runtime's signature slot has a layout this tool does not know";
    return false;
  }
  uint8_t runtimeHash[minisign::kHashSize];
  if (!HashRuntime(fd.get(), nullptr, runtimeLength, slotAt, runtimeHash, error)) return false;
  uint8_t dataHash[minisign::kHashSize];
  if (!TreeHash(fd.get(), nullptr, datafileStart, fileSize - datafileStart, 0, 0, dataHash,
                error)) {
    return false;
  }
  uint8_t message[kMessageSize];
  Message(runtimeHash, runtimeLength, datafileStart, fileSize, dataHash, pub, slotAt, message);
  uint8_t base[kSlotSize] = {};
  base[kFlagAt] = 1;
  std::memcpy(base + kKeyIdAt, pub.keyId, minisign::kKeyIdSize);
  std::memcpy(base + kKeyAt, pub.key, minisign::kPublicKeySize);
  WriteLe64(base + kLengthAt, runtimeLength);
  WriteLe64(base + kSlotOffsetAt, slotAt);
  sign(message, sizeof message, base + kSignatureAt);
  const uint8_t* p = base + kVariableAt;
  size_t left = kSlotSize - kVariableAt;
  off_t at = static_cast<off_t>(slotAt + kVariableAt);
  while (left > 0) {
    ssize_t put = pwrite(fd.get(), p, left, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = Reason("cannot write the signature");
      return false;
    }
    p += put;
    left -= static_cast<size_t>(put);
    at += put;
  }
  return true;
}

}  // namespace installer_signature
