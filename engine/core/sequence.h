// c4_Sequence: anything that has rows and columns.
//
// Stored tables (c4_HandlerSeq), free-standing rows (c4_Row) and derived
// views (filter, sort, project, custom viewers) all derive from this class.
// It provides reference counting, the lookup from property id to column,
// the generic row operations (insert, remove, move, replace, get and set one
// value), row comparison, and change notification of dependent derived
// sequences (see notice.h).
//
// Values travel as raw bytes whose meaning the property's type letter fixes
// (handler.h).  A `V` value is 8 bytes holding a c4_Sequence* (or null).
//
// Ownership: a sequence is shared by reference count.  Views, rows, nested
// table arrays and dependents each hold one reference; a sequence deletes
// itself when the count drops to zero.  A sequence starts with a count of 0,
// so the first holder's IncRef makes it 1.
//
// Row indexes are never checked here: callers keep them within 0..NumRows.
// Sequences are used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/cursor.h"
#include "core/notice.h"

class c4_Bytes;
class c4_Handler;
class c4_HandlerSeq;
class c4_Backing;
class c4_Property;

class c4_Sequence {
 public:
  c4_Sequence();
  c4_Sequence(const c4_Sequence&) = delete;
  c4_Sequence& operator=(const c4_Sequence&) = delete;

  // --- Virtual operations (those a derived sequence may replace) ---------

  // Compares this sequence's row with the cursor's row, column by column
  // over this sequence's columns; a column the other row lacks compares
  // against its default value.  Returns <0, 0 or >0 at the first difference.
  virtual int Compare(int row, c4_Cursor cursor);
  // Compares column i of this sequence's row with the cursor's value of that
  // column's property (other is scratch space for it); a row that does not
  // map to the column's owner compares as the default value.
  int CompareColumn(int i, int row, c4_Cursor cursor, c4_Bytes& other);
  // Narrows [first, first + count) to the rows that can match the key.
  // Returns false when no row can match.  Default: no narrowing, true.
  virtual bool NarrowSearch(c4_Cursor key, int& first, int& count);
  // Whether this is a stored table: its handlers hold the values themselves,
  // so they may be read straight from its columns, and no derived view or
  // viewer computes them.  Default: false.
  virtual bool IsStoredTable() const;
  // The number of leading key columns that keep the rows in order and
  // unique (an ordered view); 0 for any other sequence, the default.
  virtual int NumOrderedKeys();
  // For a sequence kept in key order: the place of the key row's keys among
  // the rows (the first row not before them), with found 1 when the row
  // there holds them, else 0.  -1 when the key cannot be placed (the key
  // row lacks a key property, or the sequence keeps no order: the default).
  virtual int PlaceOfKey(c4_Cursor key, int& found);
  // The row of `table` that holds this sequence's row, or -1 when this
  // sequence does not draw on `table`.  Default: row when table is this.
  virtual int MapIndex(int row, const c4_Sequence* table);
  virtual int NumRows() = 0;
  // Inserts count copies of the cursor's row at row.
  virtual void InsertAt(int row, c4_Cursor cursor, int count = 1);
  virtual void RemoveAt(int row, int count = 1);
  // Moves row `from` so that it stands before the row that was at `to`.
  virtual void Move(int from, int to);
  virtual int NumHandlers() = 0;
  virtual c4_Handler& HandlerAt(int column) = 0;
  // The stored table owning the handler of this column (for MapIndex).
  virtual c4_HandlerSeq& HandlerOwner(int column) = 0;
  // Appends a handler (taking ownership); returns its column index.
  virtual int AddHandler(std::unique_ptr<c4_Handler> handler) = 0;
  virtual std::unique_ptr<c4_Handler> CreateHandler(const c4_Property& prop) = 0;
  // Structure description text, or null when the sequence has none.
  virtual const char* Description();
  // -1 when the property is absent, else the handler's ItemSize(row).
  virtual int ItemSize(int row, int propId);
  // False when the property is absent; else `out` refers (without copy) to
  // the value, valid until the next read of that column or of this
  // sequence's scratch buffer.
  virtual bool Get(int row, int propId, c4_Bytes& out);
  // Copies the value's first size bytes (at most 8) to out, zero-padding a
  // shorter value: the typed numeric reads of value references, without a
  // c4_Bytes in between.  False (out untouched) when the property is absent.
  // Default: through Get.
  virtual bool GetFixed(int row, int propId, void* out, int size);
  // Sets one value, creating the column when missing.  An empty value stores
  // the type's default.
  virtual void Set(int row, const c4_Property& prop, const c4_Bytes& value);
  // Change notification of dependents (notice.h).  BeforeChange may return a
  // notice of the dependent's own (or null); AfterChange follows the change.
  virtual std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& notice);
  virtual void AfterChange(const c4_ChangeNotice& notice);
  virtual ~c4_Sequence();
  // Sets the row count without touching columns.
  virtual void SetNumRows(int n) = 0;
  // The persistence object of the storage this sequence belongs to, or null.
  virtual c4_Backing* Persist();

  // --- Reference counting -------------------------------------------------

  void IncRef() { ++refCount_; }
  // Deletes the sequence when the count drops to zero.
  void DecRef();
  int RefCount() const { return refCount_; }

  // --- Columns -------------------------------------------------------------

  // Column index of the property id, or -1.  Matches by id alone: the type
  // letter is not compared.
  int PropIndex(int propId);
  // As above; with create, a missing column is made (CreateHandler +
  // AddHandler) and filled with default values for all rows.
  int PropIndex(const c4_Property& prop, bool create);
  // Must be called whenever handlers move anywhere but at the end.
  void ClearCache();

  // --- Rows ----------------------------------------------------------------

  // Replaces row's values by the cursor's row, adding missing columns;
  // columns the source lacks get their default value.  Virtual (unlike the
  // other row helpers) because it writes straight into the handlers: a
  // filter must refuse it and a projection must hand it to its table, or
  // the write would bypass the table's own change notification.
  virtual void SetAt(int row, c4_Cursor cursor);
  // Appends empty rows or removes rows from the end.
  void Resize(int n);

  // Fetches this sequence's value of `like`'s property at row into `out` so
  // that `like` can compare or store it: `like`'s default value when this
  // sequence lacks the property or holds it as the other kind of value
  // (nested table vs. plain bytes), which could not be read safely.
  void GetFor(int row, const c4_Handler& like, c4_Bytes& out);

  // --- Dependents ------------------------------------------------------------

  // Registers a derived sequence as dependent; holds a reference on this
  // sequence for as long as it stays attached.
  void Attach(c4_Sequence* derived);
  void Detach(c4_Sequence* derived);
  bool HasDependents() const { return !dependents_.empty(); }
  const std::vector<c4_Sequence*>& Dependents() const { return dependents_; }

  // --- Scratch ---------------------------------------------------------------

  // A buffer for values that are not contiguous in their column and for the
  // description text; valid until its next use on the same sequence.
  c4_Bytes& Buffer();

 protected:
  // Fetches the value of the cursor's handler i (through MapIndex into the
  // handler's owner) into out; copies values of up to 8 bytes.  Gives the
  // handler's default when the row cannot be mapped.
  static void GetSourceValue(c4_Cursor source, int column, c4_Bytes& out);
  // The column PropIndex last found for propId, or -1: unchecked, for a
  // sequence that can check it against its own handlers cheaply.
  int CachedIndex(int propId) const;
  // GetFixed's copy of length bytes at value into size bytes at out.
  static void CopyFixed(const void* value, int length, void* out, int size) {
    if (length >= size) {
      // Constant sizes for the usual widths, which compile to one move.
      if (size == 8)
        std::memcpy(out, value, 8);
      else if (size == 4)
        std::memcpy(out, value, 4);
      else
        std::memcpy(out, value, size);
      return;
    }
    std::memset(out, 0, size);
    if (length > 0) std::memcpy(out, value, length);
  }

 private:
  int refCount_ = 0;
  std::vector<c4_Sequence*> dependents_;   // attached derived sequences
  std::vector<int> propCache_;             // property id -> column, -1 unknown
  std::unique_ptr<c4_Bytes> scratch_;      // created on first use
};
