// The "ovrinpath" package: the runtime path and the C library query.

#include "ovrinpath.h"

#include <dlfcn.h>

#include <cstring>

namespace {

constexpr char kPathCommand[] = "::tcl::ovrinpath";
constexpr char kPathVariable[] = "::tcl::ovrinpath";
constexpr char kLibcCommand[] = "::dravine_get_libc_info";
constexpr char kNoDlopen[] = "Unable to initialize glibc version check";
constexpr char kNoLibcCall[] = "Unable to call gnu_get_libc functions";

// The runtime path: NULL until first set, then a Tcl_Alloc'd copy.  The
// variable links read this pointer on every read of the variable, so it must
// always point at a live string or be NULL.
char* runtimePath = nullptr;

void SetRuntimePath(const char* text, size_t length) {
  char* copy = Tcl_Alloc(static_cast<unsigned>(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  char* old = runtimePath;
  runtimePath = copy;
  if (old != nullptr) {
    Tcl_Free(old);
  }
}

// The runtime path, or the executable's name while none is set.
const char* CurrentRuntimePath() {
  if (runtimePath != nullptr) {
    return runtimePath;
  }
  const char* exe = Tcl_GetNameOfExecutable();
  return exe != nullptr ? exe : "";
}

// ::tcl::ovrinpath ?path?
int OvrinpathCmd(ClientData, Tcl_Interp* interp, int objc,
                 Tcl_Obj* const objv[]) {
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?path?");
    return TCL_ERROR;
  }
  if (objc == 2) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[1], &length);
    SetRuntimePath(text, static_cast<size_t>(length));
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(CurrentRuntimePath(), -1));
  return TCL_OK;
}

using LibcInfoFn = const char* (*)();

// Calls the named glibc query if the process has it; NULL otherwise.
const char* CallLibcQuery(void* handle, const char* symbol) {
  void* fn = dlsym(handle, symbol);
  if (fn == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<LibcInfoFn>(fn)();
}

// ::dravine_get_libc_info
int LibcInfoCmd(ClientData, Tcl_Interp* interp, int objc,
                Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  // Only symbols already in the process are wanted: nothing is loaded here.
  void* handle = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL);
  if (handle == nullptr) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kNoDlopen, -1));
    return TCL_ERROR;
  }
  const char* version = CallLibcQuery(handle, "gnu_get_libc_version");
  const char* release = CallLibcQuery(handle, "gnu_get_libc_release");
  int code = TCL_OK;
  if (version != nullptr && release != nullptr) {
    Tcl_Obj* pair[2] = {Tcl_NewStringObj(version, -1),
                        Tcl_NewStringObj(release, -1)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
  } else {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kNoLibcCall, -1));
    code = TCL_ERROR;
  }
  dlclose(handle);
  return code;
}

}  // namespace

extern "C" int Ovrinpath_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, kPathCommand, OvrinpathCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, kLibcCommand, LibcInfoCmd, nullptr, nullptr);
  if (Tcl_LinkVar(interp, kPathVariable, reinterpret_cast<char*>(&runtimePath),
                  TCL_LINK_STRING | TCL_LINK_READ_ONLY) != TCL_OK) {
    // The command still answers; only the variable is missing.
    Tcl_ResetResult(interp);
  }
  if (runtimePath == nullptr) {
    const char* exe = CurrentRuntimePath();
    SetRuntimePath(exe, std::strlen(exe));
  }
  return Tcl_PkgProvide(interp, "ovrinpath", "1.0");
}
