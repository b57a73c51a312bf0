// CvVarSlot: a script variable of the current frame, looked up once and
// set many times (a walk sets the same variables for every row).
//
// The variable is found by name on the first Set, in the frame and
// namespace the command runs in, as Tcl_ObjSetVar2 finds it, and kept: a
// variable of a namespace or of a frame without compiled locals is held by
// a reference so that it stays valid whatever the script does.  A held
// variable that the script turns into a link or whose namespace goes away
// is looked up again on the next Set; a link that the script points
// elsewhere (upvar on the name again) is not seen while the slot lives.
// Traces, arrays and errors act as for Tcl_ObjSetVar2.  Not copyable; the frame must outlive the
// slot (a command's local object).
#pragma once

#include <tcl.h>

#include <utility>

#include "obj_ref.h"

class CvVarSlot {
 public:
  explicit CvVarSlot(Tcl_Obj* name) : name_(name) {}
  ~CvVarSlot() { Drop(); }
  CvVarSlot(const CvVarSlot&) = delete;
  CvVarSlot& operator=(const CvVarSlot&) = delete;
  CvVarSlot(CvVarSlot&& other) noexcept : name_(std::move(other.name_)), var_(other.var_) {
    other.var_ = nullptr;
  }

  // Sets the variable to value (whose reference the variable takes; a
  // value of no reference is freed on failure).  Returns false with the
  // interpreter's message in its result when the variable cannot be set.
  bool Set(Tcl_Interp* interp, Tcl_Obj* value);

 private:
  void Drop();

  TclObjRef name_;
  void* var_ = nullptr;  // the interpreter's variable record, or null
};
