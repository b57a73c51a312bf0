// Mapped datafile images shared by every interpreter of the process.
//
// ::tcl::OvrinMapDatafile reads a datafile in place from a mapping of its byte range. When
// another interpreter (of this or another thread) maps the same range of
// the same file while the first mapping is still in use, it gets that
// mapping rather than a second one, so the pages it reads are resident
// once. An image lives as long as any storage reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "persist/file_image.h"

// The mapping of [offset, offset + length) of the file name (system
// encoding): one already in use, else a new one. Null, the reason in
// *status, when it cannot be made. Thread-safe.
std::shared_ptr<const c4_FileImage> CvSharedImage(const char* name, int64_t offset,
                                                  int64_t length, c4_FileImage::Status* status);
// The same for the file open for reading on fd (which stays the caller's).
std::shared_ptr<const c4_FileImage> CvSharedImageOpen(int fd, int64_t offset, int64_t length,
                                                      c4_FileImage::Status* status);
