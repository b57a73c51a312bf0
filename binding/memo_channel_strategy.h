// CvMemoChannelStrategy: a strategy whose "file" is one bytes value in one row.
//
// A memo channel (cv::channel) keeps its position and I/O state here; the
// channel's driver procedures call ReadAt, WriteAt and SetPosition, which
// read and write the value in place through the engine's value access.
// Reads beyond the end of the value yield 0 bytes; writes beyond it grow
// the value.  A failed write is counted in `failure` for the life of the
// object.  The row is addressed by index: when rows are removed so that
// the index no longer names a row, reads give 0 bytes and writes fail.
// Positions stay within 0 .. 2^31 - 1: a write that would end beyond that
// fails.
//
// Ownership: the strategy lives as long as its channel; the channel's close
// procedure clears `channel` and deletes it.  The copy of the storage handle
// keeps the storage alive while the channel is open.  Runs on the
// interpreter's thread, under the binding lock for the commands that create
// it.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "core/property.h"
#include "core/view.h"
#include "persist/storage.h"
#include "persist/strategy.h"

class CvMemoChannelStrategy : public c4_Strategy {
 public:
  CvMemoChannelStrategy(const c4_Storage& storage, const c4_View& view, const c4_Property& prop,
                        int row);
  // Unregisters the channel from interp when `channel` is still set (the
  // destruction then does not come from the channel's own close), then
  // releases the handles.
  ~CvMemoChannelStrategy() override;

  // pos -1 means the current position.  Returns the bytes read (0 at or
  // beyond the end of the value) and advances the position by them.
  int ReadAt(int32_t pos, void* buffer, int length) override;
  // Overwrites from the position, extending the value past its end; on
  // success the position advances by length, else `failure` grows.
  void WriteAt(int32_t pos, const void* buffer, int length) override;
  // With limit > 0, extends the value to limit bytes (never shortens it).
  void Sync(int32_t limit) override;
  // No mapping.
  void Remap() override;
  // No check against the value's size.
  void SetPosition(int32_t pos) { position = pos; }
  // ItemSize of the value: -1 when the view lacks the property or the row
  // is gone.
  int ValueSize() const;

  c4_Storage storage;             // keeps the storage alive
  c4_View view;                   // the view holding the row
  c4_Property property;           // the bytes property
  int row;                        // the row index in view
  int32_t position = 0;           // current byte position in the value
  Tcl_Channel channel = nullptr;  // the owning channel; null once closing
  int validMask = 0;              // TCL_READABLE 2, TCL_WRITABLE 4, or both
  int watchMask = 0;              // events of interest, within validMask
  Tcl_Interp* interp = nullptr;   // where the channel is registered
  // A readiness event of the channel is in the event queue (at most one is
  // kept there, see the channel's watch procedure).
  bool eventQueued = false;
  // Why a write failed (the latest), a fixed English text; null before any.
  const char* failureCause = nullptr;

 private:
  bool RowExists() const { return row >= 0 && row < view.GetSize(); }
  c4_ValueRef Value() const;
  // Writes bytes at offset at of the value; false, with failureCause set,
  // when the view lacks the property, memory runs out or the value would
  // pass what a column can count (no exception leaves it).
  bool Modify(const c4_Bytes& bytes, int32_t at);
};
