// c4_Backing: what the tables and columns of core need from the storage
// behind them, implemented by c4_Persist (persist/). Core reaches the
// datafile only through it: the mapping and reads, the byte order, marking
// places in use, aside entries, and the root table's auto-commit.
//
// c4_PieceWriter: where a column writes itself out (a strategy).
//
// Used by one thread at a time, like the storage.
#pragma once

#include <cstdint>

class c4_Column;

// One piece of a gathered write: length bytes at data.
struct c4_WritePiece {
  const void* data;
  int length;
};

class c4_PieceWriter {
 public:
  virtual ~c4_PieceWriter() = default;
  // Writes the pieces one after the other from pos; stops at the first
  // failure, which Failed() then reports.
  virtual void WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) = 0;
  virtual bool Failed() const = 0;
};

class c4_Backing {
 public:
  virtual ~c4_Backing() = default;

  // The datafile's bytes in memory and how many there are; null and 0 when
  // the file is not mapped.
  virtual const uint8_t* MapBase() const = 0;
  virtual int32_t MapSize() const = 0;
  // Whether the datafile's numbers are in the other byte order.
  virtual bool SwapBytes() const = 0;
  // Reads length bytes at pos of the datafile: the count read, or -1. A
  // short or failed read shows in that result; strategies that count
  // refused reads (memory-only ones) also record it as their failure.
  virtual int ReadAt(int32_t pos, void* buffer, int length) = 0;
  // The same, but a failure is never recorded (the caller has another way).
  virtual bool TryRead(int32_t pos, void* buffer, int length) = 0;

  // Records that [pos, pos + len) is in use by the loaded version.
  virtual void MarkUsed(int32_t pos, int32_t len) = 0;
  // Datafile position recorded for aside entry id; 0 without aside entries.
  virtual int32_t AsideBase(int id) = 0;
  // Applies aside entry id to column; nothing without aside entries.
  virtual void ApplyAside(int id, c4_Column& column) = 0;

  // The root table going away: commits when auto-commit is on.
  virtual void RunAutoCommit() = 0;
};
