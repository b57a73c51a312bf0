// cv::cursor: cursors, their positions and their steps.
#include <cctype>
#include <climits>
#include <cstring>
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

// ToIndex returns a position in this table and CursorCmd compares it with the enum below, so both
// must keep the same order; the null entry ends the table.
const char* const kCursorOptions[] = {"create", "position", "incr", nullptr};
enum { kCursorCreate, kCursorPosition, kCursorIncr };

}  // namespace

// --- cv::cursor ----------------------------------------------------------

int CvTcl::CursorPosition(Tcl_Obj* word, Tcl_Obj* cursor) {
  // The last row is that of the view the cursor resolves to, so an empty view gives -1.
  if (std::strcmp(Tcl_GetString(word), "end") == 0) {
    CvResolvedPath* path = nullptr;
    int row = 0;
    CvGetCursor(interp_, cursor, &path, &row);
    return path->View().GetSize() - 1;
  }
  return ToInt(word);
}

// The new row is not checked against the view's size here, so a cursor may stand before the first
// row or past the last; CursorRow judges it when a command needs the row.
int CvTcl::CursorCmd() {
  int option = ToIndex(objv_[1], kCursorOptions, "option");
  if (option < 0) return code_;
  Tcl_Obj* var = objv_[2];
  if (option == kCursorCreate) {
    // Duplicating leaves the cursor passed in at its own row. Without a position word the new one
    // starts at row 0, not at the source's row.
    TclObjRef cursor(objc_ > 3 ? Tcl_DuplicateObj(objv_[3]) : workspace_->NewTempRowCursor());
    int position = objc_ > 4 ? CursorPosition(objv_[4], cursor.get()) : 0;
    if (code_ != TCL_OK) return code_;
    CvSetCursorRow(interp_, cursor.get(), position);
    Tcl_Obj* stored = Tcl_ObjSetVar2(interp_, var, nullptr, cursor.get(), TCL_LEAVE_ERR_MSG);
    if (stored == nullptr) return Error(nullptr, TCL_ERROR);
    return SetResultValue(stored);
  }
  Tcl_Obj* value = Tcl_ObjGetVar2(interp_, var, nullptr, TCL_LEAVE_ERR_MSG);
  if (value == nullptr) return Error(nullptr, TCL_ERROR);
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, value, &path, &row);
  if (option == kCursorPosition && objc_ == 3) return SetResultValue(Tcl_NewIntObj(row));
  int amount = objc_ > 3 ? CursorPosition(objv_[3], value) : 1;
  if (code_ != TCL_OK) return code_;
  long next = option == kCursorIncr ? static_cast<long>(row) + amount : amount;
  // Stopping at INT_MAX - 1 keeps row + 1 within int: incr at row 2147483646 stays there.
  if (next > INT_MAX - 1) next = INT_MAX - 1;
  if (next < INT_MIN) next = INT_MIN;
  // Only the variable sees the new index.
  TclObjRef cursor(Tcl_IsShared(value) ? Tcl_DuplicateObj(value) : value);
  CvSetCursorRow(interp_, cursor.get(), static_cast<int>(next));
  Tcl_Obj* stored = Tcl_ObjSetVar2(interp_, var, nullptr, cursor.get(), TCL_LEAVE_ERR_MSG);
  if (stored == nullptr) return Error(nullptr, TCL_ERROR);
  return SetResultValue(stored);
}
