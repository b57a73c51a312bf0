// c4_StreamStrategy: a datafile image in a memory buffer, or written to or
// read from a stream.
//
// Buffer mode holds an owned buffer of fixed length and exposes it as if it
// were a file mapping (mapBase, mapSize), so columns read it in place; it is
// used once to load an image that arrived on a stream. Stream mode passes
// writes (or reads) straight on to a c4_Stream in sequence, ignoring the
// positions; it is used once to write a whole storage to a stream.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "persist/strategy.h"

class c4_Stream;

class c4_StreamStrategy : public c4_Strategy {
 public:
  // Buffer mode: an owned buffer of length bytes (a negative length is
  // taken as 0), which serves as the mapping.  It is zeroed unless zeroed is
  // false: a caller that fills all of it anyway saves clearing it twice.
  explicit c4_StreamStrategy(int32_t length, bool zeroed = true);
  // Stream mode: reads and writes go to stream (not owned; may be null).
  explicit c4_StreamStrategy(c4_Stream* stream);
  // Drops the pseudo-mapping and frees the buffer; the stream is not deleted.
  ~c4_StreamStrategy() override;

  // Always true.
  bool IsUsable() const override;
  // Buffer mode: copies what the buffer holds at pos (fewer bytes near its
  // end, 0 past it, -1 before its start) and leaves position after it.
  // Stream mode: pos is ignored; reads the next bytes of the stream.
  int ReadAt(int32_t pos, void* buffer, int length) override;
  // Buffer mode: copies the part that lies inside the buffer, drops the
  // rest. Stream mode: pos is ignored; a refused write counts a failure.
  // Either way position advances by the full length.
  void WriteAt(int32_t pos, const void* buffer, int length) override;
  // The current position: bytes produced by a save, or received so far.
  int32_t FileSize() override;

  // Contents of the buffer (buffer mode), or null.
  const uint8_t* Buffer() const { return buffer.get(); }
  // Hands the buffer (to be freed with std::free) over to the caller and
  // returns it; mapBase and mapSize keep pointing at it, so the caller must
  // keep the bytes alive for as long as anything loaded through this
  // strategy may read them.
  uint8_t* ReleaseBuffer() { return buffer.release(); }

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  c4_Stream* stream;                               // not owned, or null
  std::unique_ptr<uint8_t, FreeDeleter> buffer;    // buffer mode only
  int32_t bufferLength;                            // bytes in buffer
  int32_t position;                                // current position

 private:
  bool bufferMode_;  // constructed with a length rather than a stream
};
