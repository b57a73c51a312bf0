// c4_Field: one node of a parsed structure description.
//
// A structure description lists a table's properties, for example
//   name:S,age:I,items[sku:S,qty:I],tree[^]
// A field is a name with an optional ":T" type letter ('S' when absent,
// folded to upper case), or a name followed by a bracketed list of
// subfields (a nested view, type 'V'). "[^]" describes a nested view with
// the structure of the enclosing field (a recursive structure).
//
// Parsing never fails: every text yields some field tree; an unbalanced
// text ends its open lists at the end of the text, and within one list the
// first of two case-insensitively equal names wins. Describe() writes a
// field back in normal form: types upper case, ":S" spelled out, 'M' written
// as 'B', nested views without a type letter, duplicates removed.
//
// A field owns its subfields. Not thread-safe; fields are immutable once
// parsed, so a parsed tree may be read from several threads.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class c4_Field {
 public:
  // Nested lists deeper than this are not descended into: their text is
  // skipped and the field gets no subfields. Real structures nest a few
  // levels; the limit keeps damaged descriptions from exhausting the stack
  // of the parser and of everything that walks the tree recursively.
  static constexpr int kMaxDepth = 500;
  // The deepest nesting of brackets a table structure may have so that
  // parsing it loses nothing.
  static constexpr int kMaxNesting = kMaxDepth - 1;

  // Whether the table structure description (as for ParseStructure) nests
  // its brackets no deeper than kMaxNesting.  Whoever takes a structure
  // from outside refuses one that fails this instead of parsing it into a
  // tree without its innermost lists.  Iterative; null is taken as "".
  static bool WithinDepth(const char* description);

  // Parses one field at cursor (a zero-terminated text) and leaves the
  // cursor after it; never moves past the terminator. parent is the
  // enclosing field, or null for the outermost one.
  explicit c4_Field(const char*& cursor, c4_Field* parent = nullptr);
  ~c4_Field();
  c4_Field(const c4_Field&) = delete;
  c4_Field& operator=(const c4_Field&) = delete;

  // Parses a whole table structure (a description without outer brackets,
  // such as "a:I,b[c:S]") by wrapping it in brackets; the result's
  // subfields are the table's properties. Null is taken as "".
  static std::unique_ptr<c4_Field> ParseStructure(const char* description);

  const char* Name() const { return name_.c_str(); }
  // The type letter: folded character after ':', 'S' without one, 'V' for
  // a bracketed list. An unknown letter (or 0 for a trailing ':') is kept.
  char Type() const { return type_; }
  // Size and entries of the effective subfield list: this field's own list,
  // or for a "^" field the list of the enclosing field.
  int SubfieldCount() const;
  const c4_Field& Subfield(int index) const;
  // True for a "^" field whose subfields are those of its enclosing field.
  bool IsRecursive() const { return source_ != this; }

  // The description of this field in normal form.
  std::string Describe() const;
  // The comma-separated descriptions of the effective subfields, or "^" for
  // a recursive field. A table's structure text is this for its field.
  std::string DescribeSubfields() const;

 private:
  c4_Field(const char*& cursor, c4_Field* parent, int depth);
  void Parse(const char*& cursor, int depth);

  std::vector<std::unique_ptr<c4_Field>> subfields_;  // own list, in order
  std::unordered_set<std::string> folded_;  // lower-case names in subfields_
  std::string name_;                                   // may be empty
  char type_;                                          // type letter
  c4_Field* parent_;   // enclosing field, or null; not owned
  c4_Field* source_;   // field whose list is effective: this or parent_
};
