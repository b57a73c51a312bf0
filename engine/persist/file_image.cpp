/*
 * Maps a byte range of a regular file read-only and hands it out as a shared, immutable image.
 * Opening by name and duplicating a caller's descriptor both lead into one routine, which owns the
 * descriptor from then on, checks the range, maps it and tries once for a shared lock. The image's
 * destructor undoes both mapping and lock.
 */
#include "persist/file_image.h"

#include "persist/file_lock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Closes the descriptor on every way out; the mapping outlives it.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::shared_ptr<const c4_FileImage> c4_FileImage::Map(const char* name, int64_t offset,
                                                      int64_t length, Status* status) {
  return MapOwned(name ? open(name, O_RDONLY | O_CLOEXEC) : -1, offset, length, status);
}

std::shared_ptr<const c4_FileImage> c4_FileImage::MapOpen(int fd, int64_t offset, int64_t length,
                                                          Status* status) {
  // The duplicate shares the caller's open file description, so a lock taken through it lasts
  // until both descriptors are closed.
  return MapOwned(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1, offset, length, status);
}

std::shared_ptr<const c4_FileImage> c4_FileImage::MapOwned(int fd, int64_t offset, int64_t length,
                                                           Status* status) {
  Status ignored;
  if (!status) status = &ignored;
  Descriptor file{fd};
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *status = kNoFile;
    return nullptr;
  }
  // A datafile's positions are 32-bit: no longer range can hold one.
  if (offset < 0 || length <= 0 || length > INT32_MAX || offset > st.st_size - length) {
    *status = kOutside;
    return nullptr;
  }
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  // mmap needs a page-aligned file offset: with 4096-byte pages, offset 10000 and length 100 give
  // from 8192 and span 1908, and the data starts 1808 bytes into the mapping.
  int64_t from = offset / page * page;
  size_t span = static_cast<size_t>(offset - from + length);
  void* start = mmap(nullptr, span, PROT_READ, MAP_PRIVATE, file.fd, static_cast<off_t>(from));
  if (start == MAP_FAILED) {
    *status = kFailed;
    return nullptr;
  }
  std::shared_ptr<c4_FileImage> image(new c4_FileImage);
  image->start_ = start;
  image->length_ = span;
  image->data_ = static_cast<const uint8_t*>(start) + (offset - from);
  image->size_ = static_cast<int32_t>(length);
  image->identity_.device = static_cast<uint64_t>(st.st_dev);
  image->identity_.inode = static_cast<uint64_t>(st.st_ino);
  image->offset_ = offset;
  // One try: the lock keeps lockers out, it never holds the reader up.
  if (c4_FileLock::Acquire(file.fd, false, c4_LockWait{0, nullptr, nullptr}) == 0) {
    // The image takes over the descriptor; left in file, it would be closed on return.
    image->lockFd_ = file.fd;
    file.fd = -1;
  }
  *status = kMapped;
  return image;
}

bool c4_FileImage::IdentityOf(const char* name, Identity* identity) {
  struct stat st;
  if (!name || stat(name, &st) != 0) return false;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool c4_FileImage::IdentityOfOpen(int fd, Identity* identity) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

int64_t c4_FileImage::SizeOf(const char* name) {
  struct stat st;
  // A directory or device also gives -1, so 0 means an empty regular file.
  if (!name || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

c4_FileImage::~c4_FileImage() {
  // Unmaps from the page boundary, not from data_, and before the lock's descriptor is closed.
  if (start_) munmap(start_, length_);
  if (lockFd_ >= 0) close(lockFd_);
}
