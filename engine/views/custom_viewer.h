// Custom viewers: views computed on demand from other views.
//
// A c4_CustomViewer says which columns it has (GetTemplate), how many rows
// (GetSize) and what value sits in a given row and column (GetItem); it may
// accept writes, insertions and removals, which it passes on to the views
// beneath it.  c4_CustomSeq turns a viewer into an ordinary sequence: a
// stored-table sequence whose columns are c4_CustomHandlers forwarding every
// read and write to the viewer, so the rest of the engine reads, selects,
// sorts and writes through it like any other view.
//
// Values travel as the in-memory bytes of each type (handler.h).  Viewers
// report no errors: a read that finds no value answers false and the reader
// sees the type's default value; a refused write, insertion or removal is
// silently ignored.
//
// Ownership: the custom sequence owns its viewer and deletes it with
// itself; the sequence is shared by reference count like every sequence.
// One thread at a time.
#pragma once

#include <memory>

#include "core/bytes.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/view.h"

class c4_CustomViewer {
 public:
  virtual ~c4_CustomViewer();

  // A view without rows whose properties, in order, are the columns.
  virtual c4_View GetTemplate() = 0;
  virtual int GetSize() = 0;
  // The first row that can match the key row and, in count, the number of
  // candidate rows from there; a negative result means the viewer cannot
  // narrow the search.  Default: all rows (count = GetSize(), result 0).
  virtual int Lookup(c4_Cursor key, int& count);
  // The number of leading key columns that keep the rows in order and
  // unique, for which Lookup gives the key's place and count 1 or 0.
  // Default: 0, no such order.
  virtual int NumOrderedKeys();
  // Fills buf with the value of (row, column) and returns true, or returns
  // false when the row has no value there.  column is the position in the
  // template.
  virtual bool GetItem(int row, int column, c4_Bytes& buf) = 0;
  // Each returns whether the change was accepted.  Default: refused.
  virtual bool SetItem(int row, int column, const c4_Bytes& value);
  virtual bool InsertRows(int pos, c4_Cursor value, int count);
  virtual bool RemoveRows(int pos, int count);
};

class c4_CustomSeq : public c4_HandlerSeq {
 public:
  // Takes the viewer and adds one column per template property.
  explicit c4_CustomSeq(std::unique_ptr<c4_CustomViewer> viewer);
  ~c4_CustomSeq() override;

  // Narrows a key search with the viewer's Lookup.
  bool NarrowSearch(c4_Cursor key, int& first, int& count) override;
  // Its values are the viewer's, not its handlers' own.
  bool IsStoredTable() const override { return false; }
  // The viewer's key order: its NumOrderedKeys, and its Lookup for a
  // viewer that keeps one.
  int NumOrderedKeys() override;
  int PlaceOfKey(c4_Cursor key, int& found) override;
  // 0 until construction has finished, then the viewer's GetSize.
  int NumRows() override;
  // Passed to the viewer; a refusal leaves the rows unchanged.
  void InsertAt(int row, c4_Cursor cursor, int count = 1) override;
  void RemoveAt(int row, int count = 1) override;
  // Viewers keep their own row order.
  void Move(int from, int to) override;
  std::unique_ptr<c4_Handler> CreateHandler(const c4_Property& prop) override;

  c4_CustomViewer& Viewer() { return *viewer_; }
  // Number of columns the template gave; columns added later (a write of a
  // property the viewer does not have) have no values in the viewer.
  int NumTemplateColumns() const { return templateColumns_; }

 private:
  std::unique_ptr<c4_CustomViewer> viewer_;
  bool inited_ = false;
  int templateColumns_ = 0;
};

// Serves one column of a custom sequence by asking its viewer.
class c4_CustomHandler : public c4_Handler {
 public:
  c4_CustomHandler(const c4_Property& prop, c4_CustomSeq& seq);

  // The size of the viewer's value, 0 when it has none.
  int ItemSize(int row) override;
  // The viewer's value, or the type's default; valid until the next read
  // through the same custom sequence.
  const void* Get(int row, int& length) override;
  // Passed to the viewer's SetItem; a refusal stores nothing.
  void Set(int row, const c4_Bytes& value) override;
  // Rows come and go through the sequence, never column by column.
  void Insert(int row, const c4_Bytes& value, int count) override;
  void Remove(int row, int count) override;

 private:
  // The column index in the template, or -1 when the viewer has no such
  // column.
  int Column();

  c4_CustomSeq& seq_;  // not owned: the sequence owns this handler
};

// A view on a new custom sequence over viewer.
c4_View c4_ViewOfViewer(std::unique_ptr<c4_CustomViewer> viewer);
