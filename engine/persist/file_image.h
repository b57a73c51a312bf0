// c4_FileImage: a byte range of a file, mapped read-only and private.
//
// A datafile that sits inside a larger file (an installer's payload after
// the runtime) is read in place through such a mapping instead of being
// copied into memory: only the pages that are read become resident, and
// they are the file's own pages, shared with the page cache.
//
// The mapping starts at the page boundary at or before the range and is
// removed with the object. The file must not shrink while it is mapped:
// reading a page past a file's end faults, as with every mapping of a file
// (the runtime maps its own executable, which the system keeps from being
// written while it runs).
//
// While mapped, the file is held with a shared lock (c4_FileLock) when one
// can be had at once, so writers that lock keep out of it; a file that
// another storage holds for writing is mapped all the same, because an
// installer must never wait to read its own payload.
//
// Immutable once made, so any number of threads may read it at once.
#pragma once

#include <cstdint>
#include <memory>

class c4_FileImage {
 public:
  enum Status {
    kMapped,   // the range is mapped
    kNoFile,   // the file cannot be opened for reading, or is not a regular file
    kOutside,  // the range is empty, too long for a datafile, or not inside the file
    kFailed,   // the system refused the mapping
  };

  // The file's identity: the same file reached under another name has the
  // same one.
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
  };

  // Maps [offset, offset + length) of the file name (in the system's
  // encoding); null, with the reason in *status, when that cannot be done.
  static std::shared_ptr<const c4_FileImage> Map(const char* name, int64_t offset,
                                                 int64_t length, Status* status);
  // The same for the file open for reading on fd, which stays the caller's
  // (the image holds a duplicate of it for its lock): the bytes mapped are
  // those of the file opened, whatever its name now names.
  static std::shared_ptr<const c4_FileImage> MapOpen(int fd, int64_t offset, int64_t length,
                                                     Status* status);
  // The identity of the file open on fd; false when it cannot be examined.
  static bool IdentityOfOpen(int fd, Identity* identity);
  // The identity of the file name; false when it cannot be examined.
  static bool IdentityOf(const char* name, Identity* identity);
  // The size of the regular file name, or -1.
  static int64_t SizeOf(const char* name);

  ~c4_FileImage();
  c4_FileImage(const c4_FileImage&) = delete;
  c4_FileImage& operator=(const c4_FileImage&) = delete;

  // The first byte of the range, and its length.
  const uint8_t* Data() const { return data_; }
  int32_t Size() const { return size_; }
  // Which file, and where in it the range starts.
  const Identity& File() const { return identity_; }
  int64_t Offset() const { return offset_; }

 private:
  c4_FileImage() = default;
  // Maps the range of fd, which the image then owns (closed here on failure).
  static std::shared_ptr<const c4_FileImage> MapOwned(int fd, int64_t offset, int64_t length,
                                                      Status* status);

  void* start_ = nullptr;  // the mapping, from its page boundary
  size_t length_ = 0;      // bytes mapped from start_
  const uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  Identity identity_;
  int64_t offset_ = 0;
  int lockFd_ = -1;  // descriptor that holds the shared lock, or -1
};
