// ovrin::install: see install_command.h.

#include "install_command.h"

#include <memory>
#include <string>
#include <vector>

#include "install_engine.h"

namespace {

using ovrin_install::EntryMeta;
using ovrin_install::InstallError;
using ovrin_install::InstallWork;
using ovrin_install::Kind;

struct Session {
  std::unique_ptr<InstallWork> work;
  std::string target;  // the target's path, for messages
};

// A Tcl string in the system's encoding, as the file system takes names.
std::string External(Tcl_Obj* obj) {
  Tcl_DString ds;
  Tcl_UtfToExternalDString(nullptr, Tcl_GetString(obj), -1, &ds);
  std::string s(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return s;
}

Tcl_Obj* Internal(const std::string& s) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, s.data(), static_cast<int>(s.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string Join(const std::string& dir, const std::string& rel) {
  if (rel.empty()) return dir;
  return dir == "/" ? "/" + rel : dir + "/" + rel;
}

// Raises error as "cannot WHAT PATH: REASON".
int Failure(Tcl_Interp* interp, const std::string& target, const InstallError& error) {
  std::string path = error.path.empty() ? Join(target, error.rel) : error.path;
  std::string reason = error.reason.empty() ? Tcl_ErrnoMsg(error.err) : error.reason;
  Tcl_Obj* msg = Internal("cannot " + error.what + " " + path + ": " + reason);
  Tcl_SetObjResult(interp, msg);
  if (error.reason.empty()) {
    Tcl_SetErrno(error.err);
    Tcl_SetErrorCode(interp, "OVRIN", "POSIX", Tcl_ErrnoId(), reason.c_str(), nullptr);
  } else if (error.err == 0 && (reason.find("every user") != std::string::npos ||
                                reason.find("another user") != std::string::npos)) {
    Tcl_SetErrorCode(interp, "OVRIN", "UNSAFE", nullptr);
  } else {
    Tcl_SetErrorCode(interp, "OVRIN", nullptr);
  }
  return TCL_ERROR;
}

// META: MODE MTIME UID GID (an empty MTIME, UID or GID: absent).
int GetMeta(Tcl_Interp* interp, Tcl_Obj* const objv[], EntryMeta* meta) {
  int mode;
  if (Tcl_GetIntFromObj(interp, objv[0], &mode) != TCL_OK) return TCL_ERROR;
  meta->mode = static_cast<uint32_t>(mode) & 07777;
  int length;
  Tcl_GetStringFromObj(objv[1], &length);
  if (length > 0) {
    Tcl_WideInt mtime;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &mtime) != TCL_OK) return TCL_ERROR;
    meta->hasTime = true;
    meta->mtime = mtime;
  }
  int uidLength, gidLength;
  Tcl_GetStringFromObj(objv[2], &uidLength);
  Tcl_GetStringFromObj(objv[3], &gidLength);
  if (uidLength > 0 && gidLength > 0) {
    Tcl_WideInt uid, gid;
    if (Tcl_GetWideIntFromObj(interp, objv[2], &uid) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, objv[3], &gid) != TCL_OK) {
      return TCL_ERROR;
    }
    meta->hasOwner = true;
    meta->uid = static_cast<uid_t>(uid);
    meta->gid = static_cast<gid_t>(gid);
  }
  return TCL_OK;
}

int MergeCmd(Tcl_Interp* interp, Session* s, Tcl_Obj* movesObj, Tcl_Obj* dirsObj) {
  int nMoves, nDirs;
  Tcl_Obj** moveObjs;
  Tcl_Obj** dirObjs;
  if (Tcl_ListObjGetElements(interp, movesObj, &nMoves, &moveObjs) != TCL_OK ||
      Tcl_ListObjGetElements(interp, dirsObj, &nDirs, &dirObjs) != TCL_OK) {
    return TCL_ERROR;
  }
  std::vector<std::string> moves;
  for (int i = 0; i < nMoves; ++i) moves.push_back(External(moveObjs[i]));
  std::vector<InstallWork::DirChange> dirs;
  for (int i = 0; i < nDirs; ++i) {
    int n;
    Tcl_Obj** fields;
    if (Tcl_ListObjGetElements(interp, dirObjs[i], &n, &fields) != TCL_OK) return TCL_ERROR;
    if (n != 5) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected {rel mode mtime uid gid} but got \"%s\"",
                                             Tcl_GetString(dirObjs[i])));
      Tcl_SetErrorCode(interp, "OVRIN", "USAGE", nullptr);
      return TCL_ERROR;
    }
    InstallWork::DirChange change;
    change.rel = External(fields[0]);
    if (GetMeta(interp, fields + 1, &change.meta) != TCL_OK) return TCL_ERROR;
    dirs.push_back(std::move(change));
  }
  InstallError error;
  if (!s->work->CommitMerge(moves, dirs, &error)) return Failure(interp, s->target, error);
  return TCL_OK;
}

int SessionCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* s = static_cast<Session*>(clientData);
  static const char* const kNames[] = {"existing", "work",   "lookup", "mkdir",   "create",
                                       "write",    "finish", "link",   "dirmeta", "commit",
                                       "merge",    "close",  nullptr};
  enum {
    kExisting,
    kWork,
    kLookup,
    kMkdir,
    kCreate,
    kWrite,
    kFinish,
    kLink,
    kDirmeta,
    kCommit,
    kMerge,
    kClose
  };
  static const int kArgs[] = {0, 0, 1, 1, 1, 3, 6, 6, 5, 0, 2, 0};
  static const char* const kUsage[] = {"",
                                       "",
                                       "rel",
                                       "rel",
                                       "rel",
                                       "file offset bytes",
                                       "file size mode mtime uid gid",
                                       "rel text mode mtime uid gid",
                                       "rel mode mtime uid gid",
                                       "",
                                       "moves dirs",
                                       ""};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], kNames, "subcommand", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  if (objc != kArgs[index] + 2) {
    Tcl_WrongNumArgs(interp, 2, objv, kUsage[index]);
    return TCL_ERROR;
  }
  InstallError error;
  InstallWork& w = *s->work;
  switch (index) {
    case kExisting: Tcl_SetObjResult(interp, Tcl_NewBooleanObj(w.Existing())); return TCL_OK;
    case kWork: Tcl_SetObjResult(interp, Internal(w.WorkPath())); return TCL_OK;
    case kLookup: {
      Kind kind;
      if (!w.Lookup(External(objv[2]), &kind, &error)) return Failure(interp, s->target, error);
      static const char* const kKinds[] = {"", "file", "directory", "link", "other"};
      Tcl_SetObjResult(interp, Tcl_NewStringObj(kKinds[static_cast<int>(kind)], -1));
      return TCL_OK;
    }
    case kMkdir:
      if (!w.MakeDir(External(objv[2]), &error)) return Failure(interp, s->target, error);
      return TCL_OK;
    case kCreate: {
      int file = w.CreateFile(External(objv[2]), &error);
      if (file < 0) return Failure(interp, s->target, error);
      Tcl_SetObjResult(interp, Tcl_NewIntObj(file));
      return TCL_OK;
    }
    case kWrite: {
      int file;
      Tcl_WideInt offset;
      if (Tcl_GetIntFromObj(interp, objv[2], &file) != TCL_OK ||
          Tcl_GetWideIntFromObj(interp, objv[3], &offset) != TCL_OK) {
        return TCL_ERROR;
      }
      int length;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(objv[4], &length);
      if (!w.Write(file, offset, bytes, static_cast<size_t>(length), &error)) {
        return Failure(interp, s->target, error);
      }
      return TCL_OK;
    }
    case kFinish: {
      int file;
      Tcl_WideInt size;
      EntryMeta meta;
      if (Tcl_GetIntFromObj(interp, objv[2], &file) != TCL_OK ||
          Tcl_GetWideIntFromObj(interp, objv[3], &size) != TCL_OK ||
          GetMeta(interp, objv + 4, &meta) != TCL_OK) {
        return TCL_ERROR;
      }
      if (!w.FinishFile(file, size, meta, &error)) return Failure(interp, s->target, error);
      return TCL_OK;
    }
    case kLink: {
      EntryMeta meta;
      if (GetMeta(interp, objv + 4, &meta) != TCL_OK) return TCL_ERROR;
      if (!w.MakeLink(External(objv[2]), External(objv[3]), meta, &error)) {
        return Failure(interp, s->target, error);
      }
      return TCL_OK;
    }
    case kDirmeta: {
      EntryMeta meta;
      if (GetMeta(interp, objv + 3, &meta) != TCL_OK) return TCL_ERROR;
      if (!w.SetDirMeta(External(objv[2]), meta, &error)) return Failure(interp, s->target, error);
      return TCL_OK;
    }
    case kCommit:
      if (!w.CommitNew(&error)) return Failure(interp, s->target, error);
      return TCL_OK;
    case kMerge: return MergeCmd(interp, s, objv[2], objv[3]);
    default:
      Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
      return TCL_OK;
  }
}

void DeleteSession(ClientData clientData) { delete static_cast<Session*>(clientData); }

// PARENT TAIL ?-allow-unsafe BOOLEAN? of begin and check.
int GetPlace(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], std::string* parent,
             std::string* tail, ovrin_install::BeginOptions* options) {
  if (objc != 4 && objc != 6) {
    Tcl_WrongNumArgs(interp, 2, objv, "parent tail ?-allow-unsafe boolean?");
    return TCL_ERROR;
  }
  if (objc == 6) {
    static const char* const kOptions[] = {"-allow-unsafe", nullptr};
    int option, allow;
    if (Tcl_GetIndexFromObj(interp, objv[4], kOptions, "option", 0, &option) != TCL_OK ||
        Tcl_GetBooleanFromObj(interp, objv[5], &allow) != TCL_OK) {
      return TCL_ERROR;
    }
    options->allowUnsafe = allow != 0;
  }
  *parent = External(objv[2]);
  *tail = External(objv[3]);
  return TCL_OK;
}

int CheckCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string parent, tail;
  ovrin_install::BeginOptions options;
  if (GetPlace(interp, objc, objv, &parent, &tail, &options) != TCL_OK) return TCL_ERROR;
  InstallError error;
  if (!ovrin_install::CheckPlace(parent, tail, options, &error)) {
    return Failure(interp, Join(parent, tail), error);
  }
  return TCL_OK;
}

int BeginCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string parent, tail;
  ovrin_install::BeginOptions options;
  if (GetPlace(interp, objc, objv, &parent, &tail, &options) != TCL_OK) return TCL_ERROR;
  InstallError error;
  std::unique_ptr<InstallWork> work = InstallWork::Begin(parent, tail, options, &error);
  std::string target = Join(parent, tail);
  if (!work) return Failure(interp, target, error);
  static int counter = 0;
  // Names are per interpreter; the counter only keeps them apart.
  Tcl_Obj* name = Tcl_ObjPrintf("::ovrin::install%d", ++counter);
  Tcl_IncrRefCount(name);
  auto* session = new Session{std::move(work), target};
  Tcl_CreateObjCommand(interp, Tcl_GetString(name), SessionCmd, session, DeleteSession);
  Tcl_SetObjResult(interp, name);
  Tcl_DecrRefCount(name);
  return TCL_OK;
}

int RecoverCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 2, objv, "parent tail");
    return TCL_ERROR;
  }
  std::string parent = External(objv[2]);
  std::string tail = External(objv[3]);
  InstallError error;
  int count = ovrin_install::RecoverLeftovers(parent, tail, &error);
  if (count < 0) return Failure(interp, Join(parent, tail), error);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
  return TCL_OK;
}

int InstallCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static const char* const kNames[] = {"begin", "check", "recover", nullptr};
  enum { kBegin, kCheck, kRecover };
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], kNames, "subcommand", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  switch (index) {
    case kBegin: return BeginCmd(interp, objc, objv);
    case kCheck: return CheckCmd(interp, objc, objv);
    default: return RecoverCmd(interp, objc, objv);
  }
}

}  // namespace

int OvrinInstall_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::ovrin::install", InstallCmd, nullptr, nullptr);
  return TCL_OK;
}
