// ovrin::fs: see fs_command.h.

#include "fs_command.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "install_command.h"
#include "obj_ref.h"

namespace {

// A signal handler can reach nothing but process-wide state, so the one
// receiver of SIGINT and SIGTERM lives here (made with placement new in
// ckalloc'd memory, destroyed by DropReceiver).
struct SignalReceiver {
  Tcl_AsyncHandler async;
  // Holds no reference on the interpreter; InterpGone drops the receiver when this interpreter is
  // deleted.
  Tcl_Interp* interp;
  TclObjRef script;  // the handler's command prefix
};
// Set before the handlers are installed and cleared after the default actions are back, so
// OnSignal finds either a complete receiver or null.
SignalReceiver* receiver = nullptr;
// Keeps one signal number: if SIGINT and then SIGTERM arrive before the script runs, it runs once,
// with TERM.
volatile sig_atomic_t pendingSignal = 0;

// Runs in signal context, so it just notes the number and marks the async handler; RunSignalScript
// does the work later, when Tcl services the mark.
void OnSignal(int signo) {
  pendingSignal = signo;
  // Tcl_AsyncMark is safe to call from a signal handler.
  if (receiver != nullptr) Tcl_AsyncMark(receiver->async);
}

// Tcl may pass a null or a different interpreter here, so the parameter stays unnamed and the
// receiver's own one is used.
int RunSignalScript(ClientData clientData, Tcl_Interp *, int code) {
  auto* rec = static_cast<SignalReceiver*>(clientData);
  Tcl_Interp* interp = rec->interp;
  // A duplicate is extended, because the stored prefix must serve the next signal too and
  // Tcl_ListObjAppendElement panics on a shared object.
  TclObjRef cmd(Tcl_DuplicateObj(rec->script.get()));
  Tcl_ListObjAppendElement(nullptr, cmd.get(),
                           Tcl_NewStringObj(pendingSignal == SIGINT ? "INT" : "TERM", -1));
  // The handler can run in the middle of other script code, whose result and error state have to
  // survive the script below.
  Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
  // The script may delete the interpreter, or replace the handler and so free rec. After the
  // evaluation the code therefore uses the local interp and not rec.
  Tcl_Preserve(interp);
  if (Tcl_EvalObjEx(interp, cmd.get(), TCL_EVAL_GLOBAL) != TCL_OK) {
    Tcl_BackgroundException(interp, TCL_ERROR);
  }
  cmd.Reset(nullptr);  // before the interpreter may go with Tcl_Release
  code = Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
  return code;
}

void RestoreDefaults() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void DropReceiver() {
  if (receiver == nullptr) return;
  // The order matters: with the default actions back first, OnSignal is no longer entered while
  // the async handler and the receiver are taken down.
  RestoreDefaults();
  SignalReceiver* rec = receiver;
  receiver = nullptr;
  Tcl_AsyncDelete(rec->async);
  rec->~SignalReceiver();
  ckfree(rec);
}

void InterpGone(ClientData, Tcl_Interp* interp) {
  if (receiver != nullptr && receiver->interp == interp) DropReceiver();
}

// Raises errno for path as 'PATH: REASON' with the POSIX error code.
int PosixFailure(Tcl_Interp* interp, Tcl_Obj* path, int err) {
  // Tcl_PosixError reads errno, which calls made since the failure may have changed; hence the
  // value arrives as an argument.
  Tcl_SetErrno(err);
  const char* reason = Tcl_PosixError(interp);
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: %s", Tcl_GetString(path), reason));
  return TCL_ERROR;
}

// The native form of a path on the local file system, or NULL with an error
// (a path inside a mounted virtual file system has none).
const char* NativePath(Tcl_Interp* interp, Tcl_Obj* path) {
  // The string belongs to the path object, so callers must not free it.
  const char* native = static_cast<const char*>(Tcl_FSGetNativePath(path));
  if (native == nullptr) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("%s: not on the local file system", Tcl_GetString(path)));
    Tcl_SetErrorCode(interp, "POSIX", "EXDEV", "not on the local file system", nullptr);
  }
  return native;
}

int FreeCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  const char* native = NativePath(interp, objv[2]);
  if (native == nullptr) return TCL_ERROR;
  struct statvfs st;
  if (statvfs(native, &st) != 0) return PosixFailure(interp, objv[2], errno);
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000. Both factors are widened before the product.
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(st.f_bavail) *
                                             static_cast<Tcl_WideInt>(st.f_frsize)));
  return TCL_OK;
}

int MountCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  const char* native = NativePath(interp, objv[2]);
  if (native == nullptr) return TCL_ERROR;
  struct statvfs st;
  if (statvfs(native, &st) != 0) return PosixFailure(interp, objv[2], errno);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  if (st.f_flag & ST_RDONLY)
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("readonly", -1));
  if (st.f_flag & ST_NOEXEC)
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("noexec", -1));
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int SystemCmd(Tcl_Interp* interp) {
  Tcl_Obj* result = Tcl_NewDictObj();
  const char* pairs[][2] = {{"version", OVRIN_VERSION},
                            {"arch", "x86_64"},
                            {"glibc-floor", OVRIN_GLIBC_FLOOR},
                            {"glibc", gnu_get_libc_version()}};
  for (const auto& pair : pairs) {
    Tcl_DictObjPut(nullptr, result, Tcl_NewStringObj(pair[0], -1), Tcl_NewStringObj(pair[1], -1));
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int LutimeCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  Tcl_WideInt seconds;
  if (Tcl_GetWideIntFromObj(interp, objv[3], &seconds) != TCL_OK) return TCL_ERROR;
  const char* native = NativePath(interp, objv[2]);
  if (native == nullptr) return TCL_ERROR;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, native, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return PosixFailure(interp, objv[2], errno);
  }
  return TCL_OK;
}

int LchownCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  Tcl_WideInt uid, gid;
  if (Tcl_GetWideIntFromObj(interp, objv[3], &uid) != TCL_OK ||
      Tcl_GetWideIntFromObj(interp, objv[4], &gid) != TCL_OK) {
    return TCL_ERROR;
  }
  const char* native = NativePath(interp, objv[2]);
  if (native == nullptr) return TCL_ERROR;
  // A UID or GID of -1 casts to the value that lchown takes as "leave unchanged".
  if (lchown(native, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return PosixFailure(interp, objv[2], errno);
  }
  return TCL_OK;
}

int SymlinkCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  const char* native = NativePath(interp, objv[3]);
  if (native == nullptr) return TCL_ERROR;
  Tcl_DString text;
  // The text gets the encoding conversion only; NativePath would normalise it, and a relative text
  // such as ../lib/x would not be stored as given.
  Tcl_UtfToExternalDString(nullptr, Tcl_GetString(objv[2]), -1, &text);
  int rc = symlink(Tcl_DStringValue(&text), native);
  // Saved at once, since freeing the string may change errno.
  int err = errno;
  Tcl_DStringFree(&text);
  if (rc != 0) return PosixFailure(interp, objv[3], err);
  return TCL_OK;
}

int RenameCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  Tcl_DString from;
  const char* nativeFrom = NativePath(interp, objv[2]);
  if (nativeFrom == nullptr) return TCL_ERROR;
  // The second conversion may reuse the path objects' internal buffers,
  // so the first one is copied.
  Tcl_DStringInit(&from);
  Tcl_DStringAppend(&from, nativeFrom, -1);
  const char* nativeTo = NativePath(interp, objv[3]);
  if (nativeTo == nullptr) {
    Tcl_DStringFree(&from);
    return TCL_ERROR;
  }
  int rc = rename(Tcl_DStringValue(&from), nativeTo);
  int err = errno;
  Tcl_DStringFree(&from);
  if (rc != 0) return PosixFailure(interp, objv[2], err);
  return TCL_OK;
}

int SignalsCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc == 3) {
    int length;
    Tcl_GetStringFromObj(objv[2], &length);
    if (length == 0) {
      if (receiver != nullptr && receiver->interp == interp) DropReceiver();
    } else {
      // Drops the receiver of whichever interpreter holds it, so that at most one exists in the
      // process.
      DropReceiver();
      auto* rec =
          new (ckalloc(sizeof(SignalReceiver))) SignalReceiver{nullptr, interp, TclObjRef(objv[2])};
      rec->async = Tcl_AsyncCreate(RunSignalScript, rec);
      // Must come before the sigaction calls, or a signal arriving at once would find no receiver
      // and be lost.
      receiver = rec;
      struct sigaction action = {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      // System calls that a signal interrupts are restarted where possible instead of failing with
      // EINTR.
      action.sa_flags = SA_RESTART;
      sigaction(SIGINT, &action, nullptr);
      sigaction(SIGTERM, &action, nullptr);
    }
  }
  // When another interpreter, or none, holds the signals, the result stays empty.
  if (receiver != nullptr && receiver->interp == interp) {
    Tcl_SetObjResult(interp, receiver->script.get());
  }
  return TCL_OK;
}

int FsCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // The names, the enum, kArgs and kUsage share one order; a new subcommand needs the same place
  // in all four.
  static const char* const kNames[] = {"free",    "lutime", "lchown", "symlink", "rename",
                                       "signals", "mount",  "system", nullptr};
  enum { kFree, kLutime, kLchown, kSymlink, kRename, kSignals, kMount, kSystem };
  // Argument counts after the subcommand, and their usage texts.
  static const int kArgs[] = {1, 2, 3, 2, 2, -1, 1, 0};
  static const char* const kUsage[] = {"path",    "path seconds", "path uid gid", "text path",
                                       "from to", "?script?",     "path",         ""};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], kNames, "subcommand", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  // kArgs leaves out the command and subcommand words, so lchown with 3 needs objc 5. The -1 of
  // signals stands for an optional script: objc 2 or 3.
  bool countOk = kArgs[index] < 0 ? objc <= 3 : objc == kArgs[index] + 2;
  if (!countOk) {
    Tcl_WrongNumArgs(interp, 2, objv, kUsage[index]);
    return TCL_ERROR;
  }
  switch (index) {
    case kFree: return FreeCmd(interp, objv);
    case kLutime: return LutimeCmd(interp, objv);
    case kLchown: return LchownCmd(interp, objv);
    case kSymlink: return SymlinkCmd(interp, objv);
    case kRename: return RenameCmd(interp, objv);
    case kMount: return MountCmd(interp, objv);
    case kSystem: return SystemCmd(interp);
    default: return SignalsCmd(interp, objc, objv);
  }
}

}  // namespace

extern "C" int Ovrinfs_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) return TCL_ERROR;
  Tcl_Eval(interp, "namespace eval ::ovrin {}");
  Tcl_CreateObjCommand(interp, "::ovrin::fs", FsCmd, nullptr, nullptr);
  OvrinInstall_Init(interp);
  Tcl_CallWhenDeleted(interp, InterpGone, nullptr);
  return Tcl_PkgProvide(interp, "Ovrinfs", "1.0");
}
