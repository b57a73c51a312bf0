// SiasStrategy.
#include "sias_strategy.h"

#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/value_ref.h"

SiasStrategy::SiasStrategy(const c4_Storage& owner, const c4_View& rows, const c4_Property& prop,
                           int rowIndex)
    : storage(owner), view(rows), property(prop), row(rowIndex) {
  const c4_Strategy& file = storage.Strategy();
  if (file.mapBase == nullptr) return;
  c4_Bytes whole = Value().Access(0, 0, false);
  // The size test below turns down a value that Access returned only in part.
  const uint8_t* data = whole.Contents();
  // Only bytes that lie in the storage's own mapping may be exposed here.
  if (data != nullptr && whole.Size() == view.Sequence()->ItemSize(row, property.Id()) &&
      data >= file.mapBase && data + whole.Size() <= file.mapBase + file.mapSize) {
    mapBase = data;
    mapSize = whole.Size();
  }
}

SiasStrategy::~SiasStrategy() {
  view = c4_View();
  mapBase = nullptr;
  mapSize = 0;
  if (channel != nullptr && interp != nullptr) {
    Tcl_Channel owned = channel;
    // Cleared first, because unregistering may drop the last reference and close the channel at
    // once.
    channel = nullptr;
    Tcl_UnregisterChannel(interp, owned);
  }
}

c4_ValueRef SiasStrategy::Value() const {
  return c4_ValueRef(c4_Cursor(view.Sequence(), row), property);
}

int SiasStrategy::ValueSize() const {
  // -1 tells a missing row from an empty value, whose size is 0.
  return RowExists() ? view.Sequence()->ItemSize(row, property.Id()) : -1;
}

int SiasStrategy::ReadAt(int32_t pos, void* buffer, int length) {
  // -1 continues from the current position; any other pos moves it, even when nothing is then
  // read.
  if (pos != -1) position = pos;
  if (!RowExists() || position < 0 || length <= 0) return 0;
  // Keeps position + length within 32 bits: at position 2147483600, a request for 100 bytes is cut
  // to 47.
  if (length > INT32_MAX - position) length = INT32_MAX - position;
  int done = 0;
  // Access may give fewer bytes than asked for, so parts are gathered until the request is filled
  // or an empty part comes back.
  while (done < length) {
    c4_Bytes part = Value().Access(position + done, length - done, false);
    int n = part.Size();
    if (n <= 0) break;
    if (n > length - done) n = length - done;
    std::memcpy(static_cast<uint8_t*>(buffer) + done, part.Contents(), n);
    done += n;
  }
  position += done;
  return done;
}

void SiasStrategy::WriteAt(int32_t pos, const void* buffer, int length) {
  if (pos != -1) position = pos;
  if (!RowExists()) {
    failureCause = "the row no longer exists";
  } else if (position < 0 || length < 0 || length > INT32_MAX - position) {
    failureCause = "the value would exceed 2147483647 bytes";
  } else if (!Value().Modify(c4_Bytes(buffer, length), position, 0)) {
    failureCause = "the view has no such property";
  } else {
    position += length;
    return;
  }
  // A failure is not returned: it is counted here with its cause in failureCause, and position
  // does not advance past the unwritten bytes.
  ++failure;
}

void SiasStrategy::Sync(int32_t limit) {
  // A limit of zero or less leaves the value alone.
  if (limit > 0 && RowExists()) Value().Modify(c4_Bytes(), limit, 0);
}

void SiasStrategy::Remap() { mapBase = nullptr; }
