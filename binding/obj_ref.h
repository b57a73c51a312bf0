// CvObjRef: holds one reference on a Tcl value (or none) for the guard's
// lifetime, so that every exit path gives it back.
#pragma once

#include <tcl.h>

class CvObjRef {
 public:
  explicit CvObjRef(Tcl_Obj* obj = nullptr) : obj_(obj) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
  }
  ~CvObjRef() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
  }
  CvObjRef(const CvObjRef&) = delete;
  CvObjRef& operator=(const CvObjRef&) = delete;

  Tcl_Obj* get() const { return obj_; }
  // Holds obj (may be null) instead, giving back the value held so far.
  void Reset(Tcl_Obj* obj) {
    if (obj != nullptr) Tcl_IncrRefCount(obj);
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
    obj_ = obj;
  }

 private:
  Tcl_Obj* obj_;
};
