#include "persist/file_strategy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Datafile descriptors must not leak into programs the process starts.
void SetCloseOnExec(FILE* handle) {
  int fd = fileno(handle);
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

c4_FileStrategy::c4_FileStrategy(FILE* handle)
    : file(handle), ownedFile(nullptr), mapStart_(nullptr), mapLength_(0) {
  if (file) SetCloseOnExec(file);
  Remap();
}

c4_FileStrategy::~c4_FileStrategy() {
  file = nullptr;
  Remap();
  if (ownedFile) fclose(ownedFile);
}

bool c4_FileStrategy::IsUsable() const { return file != nullptr; }

// Records the error of the last FILE operation. ferror can be 0 after a
// failed seek, which must not read as success.
void c4_FileStrategy::RecordError() {
  int code = file ? ferror(file) : 0;
  if (code == 0) code = errno != 0 ? errno : EIO;
  failure = code;
}

int c4_FileStrategy::ReadAt(int32_t pos, void* buffer, int length) {
  if (!file || length < 0) return -1;
  long at = static_cast<long>(pos) + baseOffset;
  if (at < 0 || fseek(file, at, SEEK_SET) != 0) return -1;
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(length), file));
}

void c4_FileStrategy::WriteAt(int32_t pos, const void* buffer, int length) {
  if (!file || length < 0) {
    ++failure;
    return;
  }
  long at = static_cast<long>(pos) + baseOffset;
  errno = 0;
  if (at < 0 || fseek(file, at, SEEK_SET) != 0 ||
      fwrite(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
    RecordError();
}

void c4_FileStrategy::Sync(int32_t limit) {
  if (!file) return;
  errno = 0;
  if (fflush(file) != 0) {
    RecordError();
    return;
  }
  // The data must be on disk before the caller writes what refers to it.
  // EINVAL: the file does not support synchronisation (a pipe or special
  // file); there is nothing more to wait for.
  if (fdatasync(fileno(file)) != 0 && errno != EINVAL) {
    failure = errno != 0 ? errno : EIO;
    return;
  }
  if (limit > 0) Remap();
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
  int32_t length = FileSize();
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
  long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) {
    RecordError();
    return -1;
  }
  long size = ftell(file);
  if (size < 0 || fseek(file, here, SEEK_SET) != 0) {
    RecordError();
    return -1;
  }
  // Positions are signed 32-bit: a larger file cannot hold a datafile.
  if (size > INT32_MAX) {
    failure = EFBIG;
    return -1;
  }
  return static_cast<int32_t>(size);
}

int32_t c4_FileStrategy::Generation() const { return 0; }

void c4_FileStrategy::Adopt(FILE* handle) {
  SetCloseOnExec(handle);
  file = handle;
  ownedFile = handle;
}

bool c4_FileStrategy::Open(const char* name, int mode) {
  if (ownedFile) {
    file = nullptr;
    Remap();
    fclose(ownedFile);
    ownedFile = nullptr;
  }
  FILE* handle = fopen(name, mode > 0 ? "r+b" : "rb");
  // A directory opens for reading but holds no datafile: refuse it rather
  // than hand out an empty storage that looks opened.
  struct stat info;
  if (handle && fstat(fileno(handle), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(handle);
    errno = EISDIR;
    return false;
  }
  if (handle) {
    Adopt(handle);
    Remap();
    return true;
  }
  if (mode > 0) {
    handle = fopen(name, "w+b");
    if (handle) Adopt(handle);
  }
  return false;
}
