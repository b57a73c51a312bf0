// Ovrin_AppInit: interpreter set-up and hand-over to the payload.

#include "app_init.h"

#include <cstring>
#include <string>

#include "embedded_scripts.h"
#include "obj_ref.h"
#include "signature_check.h"
#include "static_packages.h"

// Exported by the Tcl library but declared only in its private headers.
extern "C" const char* TclSetPreInitScript(const char* script);

namespace {

constexpr char kRcFileName[] = "~/.ovrinrc";
constexpr char kNullDevice[] = "/dev/null";

// Drops the argv0 that the main.tcl check put first in argv.
constexpr char kDropInsertedArg[] = "incr argc -1; set argv [lrange $argv 1 end]";

// A process started with a standard descriptor closed would otherwise have no
// such channel, and the first file it opens would take that descriptor.
// Tcl 8.6 on Unix already reopens descriptors 0 to 2 on /dev/null while it
// initialises, so there this finds every channel present.
void ReplaceMissingStdChannels() {
  struct StdChannel {
    int type;
    const char* mode;
  };
  static const StdChannel kStdChannels[] = {
      {TCL_STDIN, "r"}, {TCL_STDOUT, "w"}, {TCL_STDERR, "w"}};
  for (const StdChannel& std : kStdChannels) {
    if (Tcl_GetStdChannel(std.type) != nullptr) {
      continue;
    }
    Tcl_Channel chan = Tcl_OpenFileChannel(nullptr, kNullDevice, std.mode, 0);
    if (chan != nullptr) {
      Tcl_SetChannelOption(nullptr, chan, "-encoding", "utf-8");
    }
    // Installed even when NULL: the channel then stays unset.
    Tcl_SetStdChannel(chan, std.type);
  }
}

// Makes the encoding the environment selects the system encoding and records
// its name in ovrin_system_encoding.
void AdoptEnvironmentEncoding(Tcl_Interp* interp) {
  Tcl_DString buffer;
  const char* name = Tcl_GetEncodingNameFromEnvironment(&buffer);
  if (std::strcmp(name, Tcl_GetEncodingName(nullptr)) != 0) {
    // An unknown encoding leaves the current one in place.
    Tcl_SetSystemEncoding(nullptr, name);
  }
  Tcl_SetVar(interp, "ovrin_system_encoding", name, 0);
  Tcl_DStringFree(&buffer);
}

// Makes main.tcl the start-up script when the check script names it.
void AdoptMainScript(Tcl_Interp* interp) {
  if (Tcl_EvalEx(interp, kOvrinMainCheckScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    return;
  }
  bool hadStartupScript = Tcl_GetStartupScript(nullptr) != nullptr;
  Tcl_SetStartupScript(Tcl_GetObjResult(interp), nullptr);
  if (!hadStartupScript) {
    // With a script named on the command line, argv keeps that name first.
    Tcl_EvalEx(interp, kDropInsertedArg, -1, TCL_EVAL_GLOBAL);
  }
}

// Pre-init text of interpreters initialised after the boot has started. It
// stays allocated for the life of the process, since Tcl keeps the pointer.
std::string* furtherInitScript = nullptr;

// One-shot command created in the main interpreter only; the pre-init script
// calls it first, so that every interpreter initialised afterwards, also one
// created by the boot script itself, skips the boot.
int ClaimBootCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  TclSetPreInitScript(kOvrinFurtherInitScript);
  Tcl_DeleteCommand(interp, Tcl_GetString(objv[0]));
  return TCL_OK;
}

// Once the main interpreter has found its Tcl library (possibly inside the
// payload), later interpreters are pointed at the same one.
void ShareLibraryWithFurtherInterps(Tcl_Interp* interp) {
  const char* library = Tcl_GetVar(interp, "tcl_library", TCL_GLOBAL_ONLY);
  if (library == nullptr) return;
  TclObjRef cmd(Tcl_NewListObj(0, nullptr));
  Tcl_ListObjAppendElement(nullptr, cmd.get(), Tcl_NewStringObj("set", -1));
  Tcl_ListObjAppendElement(nullptr, cmd.get(), Tcl_NewStringObj("::tcl_library", -1));
  Tcl_ListObjAppendElement(nullptr, cmd.get(), Tcl_NewStringObj(library, -1));
  if (furtherInitScript == nullptr) furtherInitScript = new std::string;
  *furtherInitScript = Tcl_GetString(cmd.get());
  *furtherInitScript += "\n";
  *furtherInitScript += kOvrinFurtherInitScript;
  TclSetPreInitScript(furtherInitScript->c_str());
}

// Tcl_Main answers a failed initialisation with a message and then its
// interactive loop, which ends with status 0 and would offer an installer's
// user a prompt: report it the same way and end with status 1 instead.
void ExitOnFailedInit(Tcl_Interp* interp) {
  Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
  if (err != nullptr) {
    Tcl_WriteChars(err, "application-specific initialization failed: ", -1);
    Tcl_WriteObj(err, Tcl_GetObjResult(interp));
    Tcl_WriteChars(err, "\n", 1);
    Tcl_Flush(err);
  }
  Tcl_Exit(1);
}

}  // namespace

extern "C" int Ovrin_AppInit(Tcl_Interp* interp) {
  ReplaceMissingStdChannels();
  OvrinRegisterStaticPackages();
  Tcl_SetVar(interp, "tcl_rcFileName", kRcFileName, TCL_GLOBAL_ONLY);
  AdoptEnvironmentEncoding(interp);
  TclSetPreInitScript(kOvrinPreInitScript);
  Tcl_CreateObjCommand(interp, "::tcl::OvrinClaimBoot", ClaimBootCmd, nullptr, nullptr);
  OvrinCreateSignatureCheck(interp);
  if (Tcl_Init(interp) == TCL_ERROR) {
    ExitOnFailedInit(interp);
    return TCL_ERROR;
  }
  ShareLibraryWithFurtherInterps(interp);
  AdoptMainScript(interp);
  Tcl_SetVar(interp, "errorInfo", "", TCL_GLOBAL_ONLY);
  Tcl_ResetResult(interp);
  return TCL_OK;
}
