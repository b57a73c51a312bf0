// cv::row: creating, appending, deleting, inserting and replacing rows.
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "core/field.h"
#include "core/handler.h"
#include "core/row.h"
#include "dispatch.h"
#include "messages.h"
#include "obj_ref.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "view_object.h"
#include "workspace.h"

namespace {

// ToIndex yields a position in this table, which RowCmd uses as an enum value, so both lists must
// keep the same order; the null ends the table.
const char* const kRowOptions[] = {"create", "append", "delete", "insert", "replace", nullptr};
enum { kCreate, kAppend, kDelete, kInsert, kReplace };

}  // namespace

// --- cv::row -------------------------------------------------------------

int CvTcl::RowCmd() {
  int option = ToIndex(objv_[1], kRowOptions, "option");
  if (option < 0) return code_;
  // Only create works without a cursor, since it makes its own temporary row.
  if (option != kCreate && objc_ < 3) {
    message_ = std::string("wrong # args: should be \"cv::row ") + kRowOptions[option] +
               (option == kAppend ? " path ?prop value ...?\"" : " cursor ?...?\"");
    return WrongArgs(message_.c_str());
  }
  switch (option) {
    case kCreate: {
      TclObjRef cursor(workspace_->NewTempRowCursor());
      int row = 0;
      // kGrow makes the row exist before StoreValues fills it, so create without any pairs still
      // yields a row.
      c4_View view = CursorRow(cursor.get(), kGrow, &row);
      if (StoreValues(view, row, objv_ + 2, objc_ - 2) != TCL_OK) return code_;
      return SetResultValue(cursor.get());
    }
    case kAppend:
      return RowAppend();
    case kDelete: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      c4_View view = CursorRow(objv_[2], kExistingRow, &row, &path);
      int count = objc_ > 3 ? ToInt(objv_[3]) : 1;
      // Checks both steps above at once, as CursorRow and ToInt report errors through code_.
      if (code_ != TCL_OK) return code_;
      // Trims the count to the rows that remain: in a view of 5 rows, deleting 10 from row 3
      // removes 2. A count of zero or less removes nothing and still returns the cursor.
      if (count > view.GetSize() - row) count = view.GetSize() - row;
      if (count > 0 && path->IsRoot()) return Error(cv_message::kRootRows);
      if (count > 0) {
        view.RemoveAt(row, count);
        // Later rows have moved down, so paths that reach subviews through this view's rows may
        // now lead to other data and must be resolved again.
        workspace_->MarkSubpathsStale(path);
      }
      return SetResultValue(objv_[2]);
    }
    case kInsert: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      c4_View view = CursorRow(objv_[2], kRowOrAppend, &row, &path);
      int count = objc_ > 3 ? ToInt(objv_[3]) : 1;
      c4_View source;
      // Stays -1 when no source cursor is given; the inserted rows are then left blank.
      int sourceRow = -1;
      if (objc_ > 4) source = CursorRow(objv_[4], kExistingRow, &sourceRow);
      if (code_ != TCL_OK) return code_;
      if (count > 0 && path->IsRoot()) return Error(cv_message::kRootRows);
      if (count > 0) {
        // The row as it is now: the target may lie inside it (one of its
        // own subviews), and each copy must not hold the copies made
        // before it.
        c4_Row copy;
        if (sourceRow >= 0) copy = source[sourceRow];
        // Opens the gap with blank rows first, then fills each from the copy. With row 2 and count
        // 3, rows 2 to 4 are set and the old row 2 becomes row 5.
        if (InsertRows(view, row, c4_Row(), count) != TCL_OK) return code_;
        if (sourceRow >= 0) {
          try {
            for (int i = 0; i < count; ++i) view.SetAt(row + i, copy);
          } catch (const std::bad_alloc&) {
            view.RemoveAt(row, count);  // all the copies, or none
            throw;
          }
        }
        workspace_->MarkSubpathsStale(path);
      }
      return SetResultValue(objv_[2]);
    }
    default: {  // replace
      CvResolvedPath* path = nullptr;
      int row = 0;
      c4_View view = CursorRow(objv_[2], kExistingRow, &row, &path);
      c4_View source;
      int sourceRow = -1;
      if (objc_ > 3) source = CursorRow(objv_[3], kExistingRow, &sourceRow);
      if (code_ != TCL_OK) return code_;
      if (sourceRow < 0) {
        // Without a source, the row is overwritten with an empty one, which clears its values but
        // keeps the row in place.
        view.SetAt(row, c4_Row());
      } else if (source.Sequence() != view.Sequence() || sourceRow != row) {
        // Skipped when source and target are the same row of the same sequence, where there is
        // nothing to copy.
        view.SetAt(row, source[sourceRow]);
      }
      // The row's subviews were replaced.
      workspace_->MarkSubpathsStale(path);
      return SetResultValue(objv_[2]);
    }
  }
}

int CvTcl::RowAppend() {
  // Works on a duplicate, because the cursor's row is changed below and the script's own value
  // must keep its row and text.
  TclObjRef cursor(Tcl_DuplicateObj(objv_[2]));
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, cursor.get(), &path, &row);
  // Serves twice: as the index of the new row, since a view of 3 rows gets its next one at index
  // 3, and as the size to return to if storing fails.
  int before = path->View().GetSize();
  CvSetCursorRow(interp_, cursor.get(), before);
  c4_View view = CursorRow(cursor.get(), kGrow, &row);
  Tcl_Obj* const* words = objv_ + 3;
  int count = objc_ - 3;
  if (count == 1) {
    // One word after the path is a list of prop/value pairs.
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(interp_, objv_[3], &count, &elements) != TCL_OK)
      Error(nullptr, TCL_ERROR);
    // Tcl_ListObjGetElements has also replaced count with the list's length, so a single word
    // {name Ann age 30} reaches StoreValues as 4 words, just as if they had been given separately.
    words = elements;
  }
  if (StoreValues(view, row, words, count) != TCL_OK) {
    // Takes the appended row away again, so a bad property or value does not leave a half-filled
    // row behind.
    if (view.GetSize() > before) view.SetSize(before);
    return code_;
  }
  return SetResultValue(cursor.get());
}
