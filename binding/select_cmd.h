// CvSelectQuery: the select engine behind cv::select (and the select of
// view objects).
//
// A query is built from criteria words, run once and dropped.  All
// conditions must hold for a row to match:
//
//   prop value            equal under the property type's comparison
//   -min / -max           row value >= / <= the criterion
//   -exact                the value as a string, byte for byte
//   -glob / -globnc       glob match (-globnc ignores letter case)
//   -regexp               regular-expression match
//   -keyword              a word of the value starts with the pattern
//
// and settings -first, -count (the range and the most matches returned),
// -sort and -rsort.  A property list names one or more properties; string
// tests hold when any of them passes.
//
// Equality criteria also narrow the scan range through the view's search
// narrowing, so hashed and ordered views are not scanned whole; on an
// ordered view, -min and -max on its key narrow it by binary search too.  Sorting
// happens on the matched rows only, through a remapped view; -sort or
// -rsort on the key of an ordered view of one key is no sort at all (its
// rows are in key order).  The result takes room for the narrowed range
// only.
#pragma once

#include <tcl.h>

#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/property.h"
#include "core/row.h"
#include "core/view.h"
#include "obj_ref.h"

class CvTclBase;
class c4_Handler;

class CvSelectQuery {
 public:
  // Errors go to base's pending code and the interpreter's result.
  CvSelectQuery(CvTclBase& base, const c4_View& view);
  CvSelectQuery(const CvSelectQuery&) = delete;
  CvSelectQuery& operator=(const CvSelectQuery&) = delete;

  // Reads the criteria words; returns the pending code.
  int Parse(Tcl_Obj* const* words, int count);
  // Runs the query: the matching row indices are appended to list (when
  // given), in row order or sort order; *result (when given) receives the
  // sorted view, or the match view of one "index" column.  Returns the
  // pending code.
  int Run(Tcl_Obj* list, c4_View* result);
  // Runs the conditions only (no sort): rows receives the matching row
  // indices in row order.  Returns the pending code.
  int Collect(std::vector<int>& rows);
  // Whether the words gave no condition and no -first or -count: every
  // row of the view matches.
  bool WholeView() const { return conditions_.empty() && first_ <= 0 && count_ < 0; }
  const c4_View& View() const { return view_; }

 private:
  // The options, in the order of kOptionNames (a condition's kind is its
  // option's index there).
  enum Option {
    kMin, kMax, kExact, kGlob, kRegexp, kKeyword, kFirst, kCount, kSort, kRsort, kGlobnc,
  };
  static const char* const kOptionNames[];

  // A criterion of kind -1, -min or -max converted for one property, once
  // per query rather than once per row.
  struct Criterion {
    c4_Property prop;  // the view's own property of that id, else the given one
    c4_Bytes wanted;   // the criterion as that property stores it (owned copy)
    bool converts;     // false: the criterion is not of that type
    // A stored table reads its values straight from the column's handler
    // (null: the table lacks the property); other views go through the
    // sequence's Get, which they may override.
    bool direct;
    c4_Handler* handler;
  };

  struct Condition {
    int kind;        // -1 for "prop value", else the option's index
    c4_View props;   // the properties, as columns
    TclObjRef value;                  // the criterion
    std::vector<Criterion> criteria;  // kinds -1, -min, -max: one per property
    bool bounded = false;  // holds for every row of the range left to scan
  };

  // A view whose columns are the properties that words names for view_.
  c4_View Properties(Tcl_Obj* words);
  bool Matches(int row);
  bool TestString(int kind, const c4_Property& prop, int row, Tcl_Obj* pattern);
  // Converts the criterion of every value condition for its properties.
  void PrepareCriteria();
  // Sign of (row's value - criterion) for one property.
  int CompareValue(const Criterion& criterion, int row);
  // Narrows the rows [first, end) to scan by the -min and -max conditions
  // on the key of an ordered view (select_range.cpp).
  void NarrowOrderedRange(int& first, int& end);
  // Whether the sort words ask for the order of an ordered view's single
  // key, which its rows already have (*reverse: descending); there no sort
  // is needed (select_range.cpp).
  bool SortsByOrderedKey(bool& reverse);
  // A view of one integer property "index" holding rows.
  static c4_View MatchView(const std::vector<int>& rows);

  CvTclBase& base_;
  std::vector<std::unique_ptr<Condition>> conditions_;
  Tcl_Interp* interp_;
  c4_View view_;
  c4_View sortProps_;
  c4_View reverseProps_;
  int first_ = 0;
  int count_ = -1;
};
