// TclObjRef: holds one reference on a Tcl value (or none) for the guard's
// lifetime, so that every exit path gives it back.
//
// The one guard for references that a function or an object of ours holds,
// in the binding, the commands and the runtime alike.  A reference handed
// over to Tcl (kept in a record that Tcl frees, and given back by that
// record's own procedures) is counted by hand where it is handed over.
// Like Tcl values themselves, a guard is used by one thread only.
#pragma once

#include <tcl.h>

class TclObjRef {
 public:
  // Takes a reference on obj (may be null: the guard then holds none).
  explicit TclObjRef(Tcl_Obj* obj = nullptr) : obj_(obj) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
  }
  ~TclObjRef() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
  }
  TclObjRef(const TclObjRef&) = delete;
  TclObjRef& operator=(const TclObjRef&) = delete;
  // Moving hands the reference over; the source then holds none.
  TclObjRef(TclObjRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  TclObjRef& operator=(TclObjRef&& other) noexcept {
    if (this != &other) {
      if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
      obj_ = other.obj_;
      other.obj_ = nullptr;
    }
    return *this;
  }

  Tcl_Obj* get() const { return obj_; }
  // Holds obj (may be null) instead, giving back the value held so far.
  // The new reference is taken first, so obj may be the value held.
  void Reset(Tcl_Obj* obj) {
    if (obj != nullptr) Tcl_IncrRefCount(obj);
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
    obj_ = obj;
  }

  // Frees obj if nothing holds a reference on it (a value made and then
  // not used); else leaves it to its holders.
  static void Discard(Tcl_Obj* obj) { TclObjRef{obj}; }

 private:
  Tcl_Obj* obj_;
};
