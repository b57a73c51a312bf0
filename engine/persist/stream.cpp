/*
 * Passes reads and writes to C stdio on one FILE handle, which keeps the position.
 */
#include "persist/stream.h"

c4_Stream::~c4_Stream() = default;

c4_FileStream::c4_FileStream(FILE* handle, bool isOwned) : file(handle), owned(isOwned) {}

c4_FileStream::~c4_FileStream() {
  if (owned && file) fclose(file);
}

int c4_FileStream::Read(void* buffer, int length) {
  if (length <= 0) return 0;
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(length), file));
}

bool c4_FileStream::Write(const void* buffer, int length) {
  // Zero bytes count as written; a negative length fails before the cast makes it huge.
  if (length <= 0) return length == 0;
  return fwrite(buffer, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}
