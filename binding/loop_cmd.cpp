// cv::loop: a script run once per row of a view, the cursor variable
// stepping through the rows.
#include <climits>

#include "binding_mutex.h"
#include "dispatch.h"
#include "messages.h"
#include "obj_ref.h"
#include "objtypes.h"
#include "path.h"

int CvTcl::LoopCmd() {
  Tcl_Obj* var = objv_[1];
  Tcl_Obj* body = objv_[objc_ - 1];
  Tcl_Obj* cursor = objc_ == 3
      ? Tcl_ObjGetVar2(interp_, var, nullptr, TCL_LEAVE_ERR_MSG)
      : Tcl_ObjSetVar2(interp_, var, nullptr, objv_[2], TCL_LEAVE_ERR_MSG);
  if (cursor == nullptr) return Error(nullptr, TCL_ERROR);
  TclObjRef cursorRef(cursor);
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, cursor, &path, &row);

  long first = 0, limit = path->View().GetSize(), step = 1;
  Tcl_Obj* const* bounds[] = {objc_ > 4 ? &objv_[3] : nullptr, objc_ > 5 ? &objv_[4] : nullptr,
                              objc_ > 6 ? &objv_[5] : nullptr};
  long* targets[] = {&first, &limit, &step};
  for (int k = 0; k < 3 && code_ == TCL_OK; ++k)
    if (bounds[k] != nullptr) code_ = Tcl_ExprLongObj(interp_, *bounds[k], targets[k]);
  if (code_ == TCL_OK && step == 0) Error(cv_message::kIncrementZero);

  int code = code_;
  // The value stored in the variable last round, with a reference of ours.
  TclObjRef last;
  for (long i = first; code_ == TCL_OK;) {
    // Rows beyond the range of an index end the loop.
    if (i < INT_MIN || i > INT_MAX - 1) break;
    // A fresh value per row, as the body may keep the one it was given;
    // when it did not (only the variable and we hold it) that value is
    // reused instead of copied.
    Tcl_Obj* next = last.get();
    if (next == nullptr || next->refCount != 2 || !CvIsCurrentCursor(next) ||
        Tcl_ObjGetVar2(interp_, var, nullptr, 0) != next) {
      last.Reset(Tcl_DuplicateObj(cursor));
      next = last.get();
    }
    CvSetCursorRow(interp_, next, static_cast<int>(i));
    if (Tcl_ObjSetVar2(interp_, var, nullptr, next, TCL_LEAVE_ERR_MSG) == nullptr) {
      Error(nullptr, TCL_ERROR);
      break;
    }
    if (!(i < limit && step > 0) && !(i > limit && step < 0)) break;
    if (!RunLoopBody(interp_, body, "cv::loop", &code)) {
      if (code == TCL_OK) break;
      return code;
    }
    // A step past the range of a long ends the loop.
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  if (code_ != TCL_OK) return code_;
  Tcl_ResetResult(interp_);
  return TCL_OK;
}
