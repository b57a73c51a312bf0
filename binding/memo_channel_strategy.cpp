// CvMemoChannelStrategy.
#include "memo_channel_strategy.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/bytes.h"
#include "core/column.h"
#include "core/value_ref.h"
#include "messages.h"

CvMemoChannelStrategy::CvMemoChannelStrategy(const c4_Storage& owner, const c4_View& rows,
                                             const c4_Property& prop, int rowIndex)
    : storage(owner), view(rows), property(prop), row(rowIndex) {
  // Publishes the value's bytes through mapBase and mapSize only when the storage itself is
  // mapped; otherwise both keep their base defaults and readers go through ReadAt.
  const c4_Strategy& file = storage.Strategy();
  if (file.mapBase == nullptr) return;
  // Access may hand back just the first stretch of a value, so its size is compared with ItemSize
  // below: a partial stretch must not pass for the whole value.
  c4_Bytes whole = Value().Access(0, 0, false);
  const uint8_t* data = whole.Contents();
  // Only bytes that lie in the storage's own mapping may be exposed here.
  if (data != nullptr && whole.Size() == view.Sequence()->ItemSize(row, property.Id()) &&
      data >= file.mapBase && data + whole.Size() <= file.mapBase + file.mapSize) {
    mapBase = data;
    mapSize = whole.Size();
  }
}

CvMemoChannelStrategy::~CvMemoChannelStrategy() {
  view = c4_View();
  mapBase = nullptr;
  mapSize = 0;
  if (channel != nullptr && interp != nullptr) {
    // The member is cleared before unregistering, because dropping the last reference closes the
    // channel and runs its close procedure while this destructor is still active.
    Tcl_Channel owned = channel;
    channel = nullptr;
    Tcl_UnregisterChannel(interp, owned);
  }
}

c4_ValueRef CvMemoChannelStrategy::Value() const {
  return c4_ValueRef(c4_Cursor(view.Sequence(), row), property);
}

int CvMemoChannelStrategy::ValueSize() const {
  return RowExists() ? view.Sequence()->ItemSize(row, property.Id()) : -1;
}

int CvMemoChannelStrategy::ReadAt(int32_t pos, void* buffer, int length) {
  if (pos != -1) position = pos;
  if (!RowExists() || position < 0 || length <= 0) return 0;
  // Keeps position + done within int32_t: at position 2147483640 a request for 100 bytes is cut to
  // 7.
  if (length > INT32_MAX - position) length = INT32_MAX - position;
  int done = 0;
  while (done < length) {
    c4_Bytes part = Value().Access(position + done, length - done, false);
    int n = part.Size();
    // An empty part marks the end of the value, so a read across it returns the bytes gathered so
    // far.
    if (n <= 0) break;
    if (n > length - done) n = length - done;
    std::memcpy(static_cast<uint8_t*>(buffer) + done, part.Contents(), n);
    done += n;
  }
  position += done;
  return done;
}

static_assert(c4_Column::kMaxSize == cv_message::kValueLimit, "kValueTooLong names the limit");

void CvMemoChannelStrategy::WriteAt(int32_t pos, const void* buffer, int length) {
  if (pos != -1) position = pos;
  if (!RowExists()) {
    // Each failing branch sets failureCause before reaching RecordFailure; position then stays at
    // the requested offset, not advanced.
    failureCause = "the row no longer exists";
  } else if (position < 0 || length < 0 || int64_t{position} + length > c4_Column::kMaxSize) {
    // The sum is taken in 64 bits so that it cannot wrap: position 2147479550 with length 2 gives
    // 2147479552, one past the limit.
    failureCause = cv_message::kValueTooLong.text;
  } else if (Modify(c4_Bytes(buffer, length), position)) {
    position += length;
    return;
  }
  RecordFailure({c4_IoKind::kWrite, 0, "write"});
}

// Channel callbacks run inside the interpreter's C code, where no exception
// may pass: memory that cannot be had, or a value past what a column can
// count, becomes the failure of this write.
bool CvMemoChannelStrategy::Modify(const c4_Bytes& bytes, int32_t at) {
  try {
    if (Value().Modify(bytes, at, 0)) return true;
    failureCause = "the view has no such property";
  } catch (const std::bad_alloc&) {
    failureCause = "out of memory";
  } catch (const std::length_error&) {
    failureCause = cv_message::kValueTooLong.text;
  }
  return false;
}

void CvMemoChannelStrategy::Sync(int32_t limit) {
  // An empty write at offset limit stretches the value without changing bytes already there.
  if (limit > 0 && RowExists()) Modify(c4_Bytes(), limit);
}

void CvMemoChannelStrategy::Remap() { mapBase = nullptr; }
