// c4_HandlerSeq: a stored table.
//
// One handler per property (handler.h), a row count, a structure (the
// c4_Field of the table's description), a parent for nested tables and a
// link to the storage's persistence object.  The handlers' order follows the
// structure; handlers beyond NumFields serve properties that were used but
// are not in the structure (they are never saved).
//
// Kinds of table:
//   - root of a storage: its own parent; owns the field tree of the whole
//     storage and its persistence object (MakeRoot);
//   - nested table: made by a V column of its parent (c4_FormatV), structure
//     = the parent's subfield of that column, persistence = the parent's;
//   - free table: no parent, no structure, no persistence (views made from
//     nothing, rows); it grows columns as properties are set.
// A nested table released by its parent while someone still holds it becomes
// a free table: it keeps its row count and, unless its columns were stored
// in a datafile, its columns and values.
//
// Tables are reference counted (sequence.h).  One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "core/sequence.h"

class c4_Field;
class c4_FormatV;

class c4_HandlerSeq : public c4_Sequence {
 public:
  // A free table (persist null), or the table of a storage that MakeRoot
  // then makes its root.  A root owns the persistence object it has when it
  // is destroyed (one it forgot with DetachFromStorage is not its own).
  explicit c4_HandlerSeq(c4_Backing* persist = nullptr);
  // A nested table of `owner`, for the row of its V handler `handler`.
  c4_HandlerSeq(c4_HandlerSeq& owner, const c4_Handler& handler);
  ~c4_HandlerSeq() override;

  // --- c4_Sequence ---
  int NumRows() override { return rows_; }
  int NumHandlers() override { return static_cast<int>(handlers_.size()); }
  c4_Handler& HandlerAt(int column) override { return *handlers_[column]; }
  c4_HandlerSeq& HandlerOwner(int) override { return *this; }
  int AddHandler(std::unique_ptr<c4_Handler> handler) override;
  std::unique_ptr<c4_Handler> CreateHandler(const c4_Property& prop) override;
  // The structure's DescribeSubfields text (in the scratch buffer), or null
  // without a structure.
  const char* Description() override;
  void SetNumRows(int n) override { rows_ = n; }
  c4_Backing* Persist() override { return persist_; }
  bool IsStoredTable() const override { return true; }
  // As c4_Sequence::Get, with the column found without virtual calls: the
  // per-value read path of rows and value references.
  bool Get(int row, int propId, c4_Bytes& out) override;
  bool GetFixed(int row, int propId, void* out, int size) override;

  // --- Structure ---

  // Number of columns the structure defines (0 without a structure).
  int NumFields() const;
  const c4_Field* Field() const { return field_; }
  c4_HandlerSeq* Parent() const { return parent_; }
  bool IsRoot() const { return parent_ == this; }

  // Makes this table a root: one row, empty structure, its own parent.
  void MakeRoot();
  // Gives the root a new structure, taking ownership of the field tree (the
  // parsed, bracketed description).  Columns are matched by name: values of
  // properties that keep their name and type survive; a property whose type
  // changes gets a new empty column of the new type (its old values are
  // dropped, so that saved description and saved columns always agree);
  // columns the structure does not name move behind the named ones.
  void Restructure(std::unique_ptr<c4_Field> root);
  // The same for a table (nested or root) given a field it does not own.
  // With remove set the table keeps no structure afterwards.
  void Restructure(const c4_Field& field, bool remove);

  // Drops the structure (keeping the columns) and the parent. Allocates
  // nothing (tables are detached as they are destroyed).
  void DetachFromParent();
  // With a persistence object: recursively for all nested tables, then
  // deletes the stored handlers (full) or only those beyond NumFields;
  // with full, forgets the persistence object.
  void DetachFromStorage(bool full);

  // Reads a serialised table at *cursor (never beyond end): one skipped
  // varint; with description a varint length and the description text,
  // which becomes the structure; a varint row count; then each structure
  // handler's Load.  Returns false (the table unchanged where possible) on
  // a truncated or malformed input.
  bool LoadStructure(const uint8_t** cursor, const uint8_t* end, bool withDescription);

  // Exchanges the values (and nested tables) of row with other's otherRow.
  void ExchangeRows(int row, c4_HandlerSeq& other, int otherRow);

 private:
  friend class c4_FormatV;  // re-parents nested tables it exchanges

  c4_FormatV* NestedHandler(int column);
  void SetupHandlers();  // one handler per structure field, in order
  void RestructureImpl(const c4_Field& field, bool remove, bool materialise);
  void ForgetStructure();  // see DetachFromParent
  // The structure a nested table in column gets: the subfield, or null
  // beyond the structure.
  const c4_Field* SubfieldFor(int column) const;

  // The column of propId, or -1; remembers the last one found.
  int ColumnOf(int propId);
  // ColumnOf when the remembered column does not hold propId.
  int ColumnOfSlow(int propId);

  std::vector<std::unique_ptr<c4_Handler>> handlers_;
  int lastColumn_ = -1;                      // ColumnOf's last answer
  c4_Backing* persist_ = nullptr;            // shared by all tables of a storage
  const c4_Field* field_ = nullptr;          // structure, or null
  std::unique_ptr<c4_Field> fieldTree_;      // root only: owns the tree
  c4_HandlerSeq* parent_ = nullptr;          // self for the root
  int rows_ = 0;
};
