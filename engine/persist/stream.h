// c4_Stream: a sequential byte stream that a whole datafile image is saved
// to or loaded from; c4_FileStream: such a stream over a FILE handle.
//
// Streams are read or written strictly in sequence, never both, and are used
// by one thread at a time.
#pragma once

#include <cstdio>

class c4_Stream {
 public:
  c4_Stream() = default;
  virtual ~c4_Stream();
  c4_Stream(const c4_Stream&) = delete;
  c4_Stream& operator=(const c4_Stream&) = delete;

  // Reads up to length bytes; returns the number read, fewer (down to 0) at
  // the end of the input.
  virtual int Read(void* buffer, int length) = 0;
  // Writes length bytes; true when all of them were written.
  virtual bool Write(const void* buffer, int length) = 0;
};

class c4_FileStream : public c4_Stream {
 public:
  // Uses file; closes it at destruction when owned is set.
  c4_FileStream(FILE* file, bool owned);
  ~c4_FileStream() override;

  int Read(void* buffer, int length) override;
  bool Write(const void* buffer, int length) override;

  FILE* file;  // the handle; not null
  bool owned;  // closed by the destructor
};
