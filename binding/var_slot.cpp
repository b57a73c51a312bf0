// CvVarSlot, through the interpreter's variable records: Tcl's exported
// variable lookup and set by record (what its own commands use).
#include "var_slot.h"

#include "tclInt.h"

namespace {

Var* Record(void* var) { return static_cast<Var*>(var); }

// A record that no longer stands for the name as the script sees it.
bool Moved(Var* var) { return TclIsVarDeadHash(var) || TclIsVarLink(var); }

}  // namespace

bool CvVarSlot::Set(Tcl_Interp* interp, Tcl_Obj* value) {
  if (var_ != nullptr && Moved(Record(var_))) Drop();
  if (var_ == nullptr) {
    Var* array = nullptr;
    Var* var =
        TclObjLookupVar(interp, name_.get(), nullptr, TCL_LEAVE_ERR_MSG, "set", 1, 1, &array);
    // An array element ("a(b)") is set by name every time.
    if (var == nullptr || array != nullptr) {
      if (var == nullptr) {
        Tcl_IncrRefCount(value);
        Tcl_DecrRefCount(value);
        return false;
      }
      return Tcl_ObjSetVar2(interp, name_.get(), nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
    }
    if (TclIsVarInHash(var)) VarHashRefCount(var)++;
    var_ = var;
  }
  Var* var = Record(var_);
  if (TclIsVarDirectWritable(var)) {
    // No trace, array or link: the value is stored as the bytecode
    // engine's own store does.
    Tcl_Obj* old = var->value.objPtr;
    if (old != value) {
      var->value.objPtr = value;
      Tcl_IncrRefCount(value);
      if (old != nullptr) Tcl_DecrRefCount(old);
    }
    return true;
  }
  return TclPtrSetVar(interp, reinterpret_cast<Tcl_Var>(var), nullptr, name_.get(), nullptr, value,
                      TCL_LEAVE_ERR_MSG) != nullptr;
}

void CvVarSlot::Drop() {
  if (var_ == nullptr) return;
  Var* var = Record(var_);
  var_ = nullptr;
  if (TclIsVarInHash(var)) {
    VarHashRefCount(var)--;
    // Frees a record the script unset meanwhile.
    TclCleanupVar(var, nullptr);
  }
}
