// Tk from a payload's bytes, opened once per process.

#include "tk_package.h"


#include <mutex>
#include <string>

#include "memory_library.h"

namespace {

// Test-only switch, see the header.
constexpr char kNoMemoryFileVariable[] = "OVRIN_TEST_TK_NO_MEMFD";
constexpr char kInitSymbol[] = "Tk_Init";

// Guards the initialiser below; held while the library is opened, not while
// Tk_Init runs.
std::mutex loadMutex;
// Tk_Init of the opened library; null until the first successful load.
Tcl_PackageInitProc* tkInit = nullptr;

// The library's bytes, for the writer.
struct Bytes {
  const unsigned char* at;
  std::size_t length;
};

bool WriteBytes(void* context, int fd, std::string* why) {
  const Bytes* bytes = static_cast<const Bytes*>(context);
  return OvrinWriteAll(fd, bytes->at, bytes->length, why);
}

Tcl_PackageInitProc* OpenTk(Bytes bytes, std::string* why) {
  return reinterpret_cast<Tcl_PackageInitProc*>(OvrinOpenInitFromBytes(
      "ovrin-tk", kNoMemoryFileVariable, WriteBytes, &bytes, kInitSymbol, why));
}

int LoadCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "library");
    Tcl_SetErrorCode(interp, "OVRIN", "USAGE", nullptr);
    return TCL_ERROR;
  }
  int length = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(objv[1], &length);
  std::string why;
  Tcl_PackageInitProc* init;
  {
    std::lock_guard<std::mutex> lock(loadMutex);
    if (tkInit == nullptr) {
      if (length == 0) {
        why = "the library is empty";
      } else {
        tkInit = OpenTk(Bytes{bytes, static_cast<std::size_t>(length)}, &why);
        if (tkInit != nullptr) Tcl_StaticPackage(nullptr, "Tk", tkInit, nullptr);
      }
    }
    init = tkInit;
  }
  if (init == nullptr) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot load Tk: %s", why.c_str()));
    Tcl_SetErrorCode(interp, "OVRIN", "TK", "LOAD", nullptr);
    return TCL_ERROR;
  }
  // Tk creates its commands by names relative to the current namespace:
  // they belong in the global one, whichever namespace the caller is in.
  // Tcl's load of the static package (registered once the library opened)
  // also keeps Tk from starting twice in one interpreter.
  if (Tcl_EvalEx(interp, "::namespace eval :: {::load {} Tk}", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    Tcl_SetErrorCode(interp, "OVRIN", "TK", "INIT", nullptr);
    return TCL_ERROR;
  }
  return TCL_OK;
}

}  // namespace

extern "C" int Ovrintk_Init(Tcl_Interp* interp) {
  if (Tcl_CreateObjCommand(interp, "::ovrin::tk::load", LoadCmd, nullptr, nullptr) == nullptr) {
    return TCL_ERROR;
  }
  return Tcl_PkgProvide(interp, "Ovrintk", "1.0");
}
