#include "persist/file_strategy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "persist/mode.h"

namespace {

// Reads of up to this many bytes inside the mapping are copied from it.
constexpr int kMappedRead = 4096;

// Datafile descriptors must not leak into programs the process starts.
void SetCloseOnExec(FILE* handle) {
  int fd = fileno(handle);
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

c4_FileStrategy::c4_FileStrategy(FILE* handle)
    : file(handle),
      ownedFile(nullptr),
      lockWait(c4_FileLock::DefaultWait()),
      mapStart_(nullptr),
      mapLength_(0) {
  if (file) {
    SetCloseOnExec(file);
    // What the caller wrote through the handle must be in the file before
    // it is read by position.
    fflush(file);
  }
  Remap();
}

c4_FileStrategy::~c4_FileStrategy() { Close(); }

bool c4_FileStrategy::IsUsable() const { return file != nullptr; }

// Records the error of the last FILE operation. ferror can be 0 after a
// failed seek, which must not read as success.
void c4_FileStrategy::RecordError(c4_IoKind kind, const char* operation) {
  int code = file ? ferror(file) : 0;
  if (code == 0) code = errno != 0 ? errno : EIO;
  RecordFailure({kind, code, operation});
}

// Reads and writes go to the descriptor at their position (pread, pwrite):
// no FILE buffer is filled or flushed behind them, and a seek never has to
// reconcile one.
int c4_FileStrategy::ReadAt(int32_t pos, void* buffer, int length) {
  if (!file || length < 0) return -1;
  off_t at = static_cast<off_t>(pos) + baseOffset;
  if (at < 0) return -1;
  // Bytes inside the mapping are the file's bytes (it is shared): a few
  // need no call. Many are read by position all the same, which costs less
  // than mapping their pages in (their readers want a copy anyway).
  if (mapStart_ && length <= kMappedRead &&
      static_cast<uint64_t>(at) + static_cast<uint64_t>(length) <= mapLength_) {
    std::memcpy(buffer, static_cast<const uint8_t*>(mapStart_) + at, static_cast<size_t>(length));
    return length;
  }
  int fd = fileno(file);
  auto* out = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < length) {
    ssize_t n = pread(fd, out + got, static_cast<size_t>(length - got), at + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got > 0 ? got : -1;
    if (n == 0) break;  // the end of the file
    got += static_cast<int>(n);
  }
  return got;
}

void c4_FileStrategy::WriteAt(int32_t pos, const void* buffer, int length) {
  c4_WritePiece piece = {buffer, length};
  Write(pos, &piece, 1);
}

void c4_FileStrategy::WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) {
  Write(pos, pieces, count);
}

void c4_FileStrategy::Write(int32_t pos, const c4_WritePiece* pieces, int count) {
  off_t at = static_cast<off_t>(pos) + baseOffset;
  if (!file) {
    RecordFailure({c4_IoKind::kRefused, 0, "write"});
    return;
  }
  if (at < 0 || count < 0) {
    RecordFailure({c4_IoKind::kRange, 0, "write"});
    return;
  }
  for (int i = 0; i < count; ++i)
    if (pieces[i].length < 0) {
      RecordFailure({c4_IoKind::kRange, 0, "write"});
      return;
    }
  int fd = fileno(file);
  // As many pieces per call as the system takes; a short write resumes
  // inside the piece it stopped in.
  constexpr int kMaxPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec vec[kMaxPieces];
  int next = 0;        // first piece not yet in vec
  size_t skip = 0;     // bytes of pieces[next] already written
  while (next < count) {
    int n = 0;
    for (int i = next; i < count && n < kMaxPieces; ++i) {
      size_t length = static_cast<size_t>(pieces[i].length);
      size_t from = i == next ? skip : 0;
      if (length == from) continue;
      vec[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].data) + from);
      vec[n].iov_len = length - from;
      ++n;
    }
    if (n == 0) return;  // only empty pieces left
    ssize_t done = pwritev(fd, vec, n, at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      int code = done < 0 && errno != 0 ? errno : EIO;
      RecordFailure({c4_IoKind::kWrite, code, "pwritev"});
      return;
    }
    at += done;
    // Moves past what was written.
    size_t left = static_cast<size_t>(done);
    while (next < count) {
      size_t rest = static_cast<size_t>(pieces[next].length) - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      skip = 0;
      ++next;
    }
  }
}

void c4_FileStrategy::Sync(int32_t limit) {
  if (!file) return;
  errno = 0;
  if (fflush(file) != 0) {
    RecordError(c4_IoKind::kSync, "fflush");
    return;
  }
  // The data must be on disk before the caller writes what refers to it.
  // EINVAL: the file does not support synchronisation (a pipe or special
  // file); there is nothing more to wait for.
  if (fdatasync(fileno(file)) != 0 && errno != EINVAL) {
    int code = errno != 0 ? errno : EIO;
    RecordFailure({c4_IoKind::kSync, code, "fdatasync"});
    return;
  }
  if (limit > 0) Remap();
}

void c4_FileStrategy::Truncate(int32_t size) {
  if (!file || size < 0) return;
  struct stat st;
  int fd = fileno(file);
  if (fstat(fd, &st) != 0 || st.st_size <= size) return;
  if (ftruncate(fd, size) != 0) {
    int code = errno != 0 ? errno : EIO;
    RecordFailure({c4_IoKind::kWrite, code, "ftruncate"});
  }
}

void c4_FileStrategy::Unmap() {
  if (mapStart_) munmap(mapStart_, mapLength_);
  mapStart_ = nullptr;
  mapLength_ = 0;
  mapBase = nullptr;
  mapSize = 0;
}

void c4_FileStrategy::Remap() {
  Unmap();
  if (!file) return;
  Map(FileSize());
}

void c4_FileStrategy::Map(int32_t length) {
  if (length <= 0) return;
  void* start = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fileno(file), 0);
  if (start == MAP_FAILED) return;
  mapStart_ = start;
  mapLength_ = static_cast<size_t>(length);
  mapBase = static_cast<const uint8_t*>(start) + baseOffset;
  mapSize = length - baseOffset;
}

int32_t c4_FileStrategy::FileSize() {
  if (!file) return -1;
  errno = 0;
  int64_t size;
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    size = info.st_size;
  } else {
    // Not a plain file: its end is wherever a seek finds it.
    long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0) {
      RecordError(c4_IoKind::kSize, here < 0 ? "ftell" : "fseek");
      return -1;
    }
    size = ftell(file);
    if (size < 0 || fseek(file, here, SEEK_SET) != 0) {
      RecordError(c4_IoKind::kSize, size < 0 ? "ftell" : "fseek");
      return -1;
    }
  }
  // Positions are signed 32-bit: a larger file cannot hold a datafile.
  if (size > INT32_MAX) {
    RecordFailure({c4_IoKind::kSize, EFBIG, "size"});
    return -1;
  }
  return static_cast<int32_t>(size);
}

void c4_FileStrategy::Adopt(FILE* handle) {
  SetCloseOnExec(handle);
  file = handle;
  ownedFile = handle;
}

void c4_FileStrategy::Close() {
  file = nullptr;
  Remap();
  if (ownedFile) fclose(ownedFile);  // drops the lock with the description
  ownedFile = nullptr;
}

bool c4_FileStrategy::Open(const char* name, int mode) {
  Close();
  bool created = false;
  int fd = open(name, (mode > kModeReadOnly ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0 && mode > kModeReadOnly) {
    // Created without truncation: should another storage create the file
    // at the same moment, its content stays, and the lock below decides.
    fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) {
    int code = errno != 0 ? errno : EIO;
    RecordFailure({c4_IoKind::kOpen, code, "open"});
    return false;
  }
  // Writers exclude everyone, readers only writers; the lock is taken before
  // anything is read or mapped, so the size below is that of the version
  // the lock protects.
  int error = c4_FileLock::Acquire(fd, mode > kModeReadOnly, lockWait);
  c4_IoError what = {c4_IoKind::kLock, error, "lock"};
  struct stat info;
  bool known = fstat(fd, &info) == 0;
  // A directory opens for reading but holds no datafile: refuse it rather
  // than hand out an empty storage that looks opened.
  if (known && S_ISDIR(info.st_mode)) {
    error = EISDIR;
    what = {c4_IoKind::kOpen, error, "open"};
  }
  FILE* handle = error == 0 ? fdopen(fd, mode > kModeReadOnly ? "r+b" : "rb") : nullptr;
  if (handle == nullptr) {
    if (error == 0) {
      error = errno != 0 ? errno : EIO;
      what = {c4_IoKind::kOpen, error, "fdopen"};
    }
    close(fd);
    RecordFailure(what);
    errno = error;
    return false;
  }
  ClearFailure();
  // Close-on-exec since the open: no need for Adopt's fcntl calls.
  file = ownedFile = handle;
  // The size of a plain file is the one just taken.
  if (known && S_ISREG(info.st_mode) && info.st_size <= INT32_MAX) {
    Unmap();
    Map(static_cast<int32_t>(info.st_size));
  } else {
    Remap();
  }
  return !created;
}
