// ovrin::install: see install_command.h.

#include "install_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "install_engine.h"
#include "install_extract.h"
#include "install_inspect.h"

namespace {

using ovrin_install::EntryMeta;
using ovrin_install::InstallError;
using ovrin_install::InstallWork;
using ovrin_install::Kind;

struct Session {
  // Owned here; DeleteSession or the end of ExtractCmd resets it, after which SessionCmd refuses
  // further calls.
  std::unique_ptr<InstallWork> work;
  std::string target;  // the target's path, for messages
  // While extract runs (and may run a signal's script that closes the
  // session), the command's deletion removes the work only; extract frees
  // the rest.
  bool busy = false;
  bool quiet = false;  // busy, but between pieces
  // Set by DeleteSession and never cleared; TclSink reads it to stop a running extraction after a
  // script has closed the session.
  bool deleted = false;
};

// Tcl calls this through Tcl_EventuallyFree, once no Tcl_Preserve holds the session. It has to be
// delete, to match the new in BeginCmd and to run the members' destructors.
void FreeSession(char* clientData) { delete reinterpret_cast<Session*>(clientData); }

// A Tcl string in the system's encoding, as the file system takes names.
std::string External(Tcl_Obj* obj) {
  Tcl_DString ds;
  Tcl_UtfToExternalDString(nullptr, Tcl_GetString(obj), -1, &ds);
  std::string s(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return s;
}

// The reverse of External, for paths that go into results and messages. The new object has no
// reference yet; the caller hands it to a list or the result.
Tcl_Obj* Internal(const std::string& s) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, s.data(), static_cast<int>(s.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

// An empty rel names dir itself. The root gets no second slash: "/" and "opt" give "/opt", "/usr"
// and "lib" give "/usr/lib".
std::string Join(const std::string& dir, const std::string& rel) {
  if (rel.empty()) return dir;
  return dir == "/" ? "/" + rel : dir + "/" + rel;
}

// Raises error as "cannot WHAT PATH: REASON".
int Failure(Tcl_Interp* interp, const std::string& target, const InstallError& error) {
  // A full path in the error wins; otherwise rel is taken below the target. With target /opt/x,
  // rel a/b, what "read" and err ENOENT the message is "cannot read /opt/x/a/b: no such file or
  // directory".
  std::string path = error.path.empty() ? Join(target, error.rel) : error.path;
  std::string reason = error.reason.empty() ? Tcl_ErrnoMsg(error.err) : error.reason;
  Tcl_Obj* msg = Internal("cannot " + error.what + " " + path + ": " + reason);
  Tcl_SetObjResult(interp, msg);
  if (error.reason.empty()) {
    // Tcl_ErrnoId derives the symbolic name from errno, so errno has to be set first.
    Tcl_SetErrno(error.err);
    Tcl_SetErrorCode(interp, "OVRIN", "POSIX", Tcl_ErrnoId(), reason.c_str(), nullptr);
  } else if (error.err == 0 && (reason.find("every user") != std::string::npos ||
                                reason.find("another user") != std::string::npos)) {
    // This class is recognised by the wording of the reason, and only with err 0. Rewording those
    // phrases where they are made would turn the error code into the plain OVRIN below.
    Tcl_SetErrorCode(interp, "OVRIN", "UNSAFE", nullptr);
  } else {
    Tcl_SetErrorCode(interp, "OVRIN", nullptr);
  }
  return TCL_ERROR;
}

// META: MODE MTIME UID GID (an empty MTIME, UID or GID: absent).
int GetMeta(Tcl_Interp* interp, Tcl_Obj* const objv[], EntryMeta* meta) {
  // Callers pass a pointer to the MODE word; the three words after it must exist, which the
  // callers' count checks ensure.
  int mode;
  if (Tcl_GetIntFromObj(interp, objv[0], &mode) != TCL_OK) return TCL_ERROR;
  // Keeps the permission, setuid, setgid and sticky bits and drops a file type: 0100644 becomes
  // 0644.
  meta->mode = static_cast<uint32_t>(mode) & 07777;
  int length;
  Tcl_GetStringFromObj(objv[1], &length);
  // Emptiness is tested on the string form, because an empty value would fail as an integer. The
  // flag hasTime then keeps its default.
  if (length > 0) {
    Tcl_WideInt mtime;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &mtime) != TCL_OK) return TCL_ERROR;
    meta->hasTime = true;
    meta->mtime = mtime;
  }
  int uidLength, gidLength;
  Tcl_GetStringFromObj(objv[2], &uidLength);
  Tcl_GetStringFromObj(objv[3], &gidLength);
  // Owner and group count as a pair: with UID 1000 and an empty GID no owner is set, and the UID
  // is not even parsed.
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

// A list of {rel mode mtime uid gid}: the directories a commit changes.
int GetDirChanges(Tcl_Interp* interp, Tcl_Obj* dirsObj,
                  std::vector<InstallWork::DirChange>* dirs) {
  int nDirs;
  Tcl_Obj** dirObjs;
  if (Tcl_ListObjGetElements(interp, dirsObj, &nDirs, &dirObjs) != TCL_OK) return TCL_ERROR;
  // Changes are appended one by one, so after an error dirs holds those before the bad element;
  // the callers then give up without using them.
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
    // The metadata words follow rel, hence the offset of one.
    if (GetMeta(interp, fields + 1, &change.meta) != TCL_OK) return TCL_ERROR;
    dirs->push_back(std::move(change));
  }
  return TCL_OK;
}

int MergeCmd(Tcl_Interp* interp, Session* s, Tcl_Obj* movesObj, Tcl_Obj* dirsObj) {
  int nMoves;
  Tcl_Obj** moveObjs;
  std::vector<InstallWork::DirChange> dirs;
  // Both lists are parsed before the commit starts, so a malformed argument is refused with
  // nothing changed on disk.
  if (Tcl_ListObjGetElements(interp, movesObj, &nMoves, &moveObjs) != TCL_OK ||
      GetDirChanges(interp, dirsObj, &dirs) != TCL_OK) {
    return TCL_ERROR;
  }
  std::vector<std::string> moves;
  for (int i = 0; i < nMoves; ++i) moves.push_back(External(moveObjs[i]));
  InstallError error;
  if (!s->work->CommitMerge(moves, dirs, &error)) return Failure(interp, s->target, error);
  return TCL_OK;
}

// Appends to out, each element in the system's encoding. A value that is no valid list leaves out
// as it was.
int StringList(Tcl_Interp* interp, Tcl_Obj* obj, std::vector<std::string>* out) {
  int n;
  Tcl_Obj** objs;
  if (Tcl_ListObjGetElements(interp, obj, &n, &objs) != TCL_OK) return TCL_ERROR;
  out->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out->push_back(External(objs[i]));
  return TCL_OK;
}

// S remove MOVES DIRS: returns the directories of DIRS that were kept.
int RemoveCmd(Tcl_Interp* interp, Session* s, Tcl_Obj* movesObj, Tcl_Obj* dirsObj) {
  std::vector<std::string> moves, dirs, kept;
  // The argument lists are read in full first; a bad list never gets as far as CommitRemove.
  if (StringList(interp, movesObj, &moves) != TCL_OK ||
      StringList(interp, dirsObj, &dirs) != TCL_OK) {
    return TCL_ERROR;
  }
  InstallError error;
  if (!s->work->CommitRemove(moves, dirs, &kept, &error)) return Failure(interp, s->target, error);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& rel : kept) Tcl_ListObjAppendElement(nullptr, list, Internal(rel));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// upgrade MOVES DIRS REMOVES RMDIRS STASH and restore STASH.
int UpgradeCmd(Tcl_Interp* interp, Session* s, Tcl_Obj* const args[], bool restore) {
  // Reads args without checking their number: SessionCmd has already required one word for restore
  // and five for upgrade.
  InstallError error;
  if (restore) {
    if (!s->work->CommitRestore(External(args[0]), &error)) {
      return Failure(interp, s->target, error);
    }
    return TCL_OK;
  }
  InstallWork::UpgradeSteps steps;
  if (StringList(interp, args[0], &steps.moves) != TCL_OK ||
      GetDirChanges(interp, args[1], &steps.dirs) != TCL_OK ||
      StringList(interp, args[2], &steps.removes) != TCL_OK ||
      StringList(interp, args[3], &steps.rmdirs) != TCL_OK) {
    return TCL_ERROR;
  }
  // The stash is a single path and not a list, so it is converted directly.
  steps.stash = External(args[4]);
  if (!s->work->CommitUpgrade(steps, &error)) return Failure(interp, s->target, error);
  return TCL_OK;
}

// Usage errors of extract's plan.
int PlanError(Tcl_Interp* interp, const char* what, Tcl_Obj* got) {
  // Leaves message and error code in the interpreter and returns TCL_ERROR, so that parsers can
  // return its value directly.
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected %s but got \"%s\"", what, Tcl_GetString(got)));
  Tcl_SetErrorCode(interp, "OVRIN", "USAGE", nullptr);
  return TCL_ERROR;
}

ovrin_install::Method GetMethod(Tcl_Obj* obj) {
  std::string m = Tcl_GetString(obj);
  if (m == "zstd") return ovrin_install::Method::kZstd;
  if (m == "zlib") return ovrin_install::Method::kZlib;
  // Raw, and any unknown name: only bytes kept as they are read as such.
  return ovrin_install::Method::kRaw;
}

// PIECE: {POS STORED SIZE METHOD CRC DIGEST} (read from the installer),
// {data BYTES SIZE METHOD CRC DIGEST} (stored bytes given) or {bytes BYTES}
// (unpacked and checked already).
int GetPiece(Tcl_Interp* interp, Tcl_Obj* obj, bool digests, ovrin_install::Piece* piece) {
  static const char* const kWhat = "{pos stored size method crc digest}";
  int n;
  Tcl_Obj** f;
  if (Tcl_ListObjGetElements(interp, obj, &n, &f) != TCL_OK) return TCL_ERROR;
  // The guard covers the empty list, which has no first element; its head "" matches no form and
  // ends in the usage error below.
  std::string head = n > 0 ? Tcl_GetString(f[0]) : "";
  if (n == 2 && head == "bytes") {
    int length;
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(f[1], &length);
    // The bytes are copied, so the piece does not depend on the Tcl object once extraction has
    // begun.
    piece->bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    piece->inMemory = piece->checked = true;
    // Nothing is left to unpack, so both sizes are the length given; CRC and digest keep their
    // defaults, as checked is set.
    piece->stored = piece->size = length;
    return TCL_OK;
  }
  if (n != 6) return PlanError(interp, kWhat, obj);
  Tcl_WideInt crc;
  // The word "data" and the bytes stand where POS and STORED stand in the other form, so SIZE,
  // METHOD, CRC and DIGEST have the same indexes 2 to 5 in both and are read once below.
  if (head == "data") {
    int length;
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(f[1], &length);
    piece->bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    piece->inMemory = true;
    piece->stored = length;
  } else {
    Tcl_WideInt pos, stored;
    if (Tcl_GetWideIntFromObj(interp, f[0], &pos) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, f[1], &stored) != TCL_OK) {
      return TCL_ERROR;
    }
    piece->pos = pos;
    piece->stored = stored;
  }
  Tcl_WideInt size;
  if (Tcl_GetWideIntFromObj(interp, f[2], &size) != TCL_OK ||
      Tcl_GetWideIntFromObj(interp, f[4], &crc) != TCL_OK) {
    return TCL_ERROR;
  }
  piece->size = size;
  piece->method = GetMethod(f[3]);
  // Read as a wide integer, which holds every unsigned 32-bit value; the cast keeps the low 32
  // bits, so 4294967295 becomes 0xFFFFFFFF.
  piece->crc = static_cast<uint32_t>(crc);
  int length;
  const unsigned char* digest = Tcl_GetByteArrayFromObj(f[5], &length);
  piece->digest.assign(reinterpret_cast<const char*>(digest), static_cast<size_t>(length));
  // Depends on the caller's -digests option alone, not on whether the digest field holds anything.
  piece->hasDigest = digests;
  return TCL_OK;
}

// ENTRY: {dir REL}, {link REL TEXT META} or {file REL META SIZE SOURCE},
// SOURCE {block B OFFSET CRC}, {chunks PIECES} or {corrupt}.
int GetEntry(Tcl_Interp* interp, Tcl_Obj* obj, bool digests, ovrin_install::PlanEntry* e) {
  using Kind = ovrin_install::PlanEntry::Kind;
  static const char* const kWhat =
      "{dir rel}, {link rel text mode mtime uid gid} or {file rel mode mtime uid gid size source}";
  int n;
  Tcl_Obj** f;
  if (Tcl_ListObjGetElements(interp, obj, &n, &f) != TCL_OK) return TCL_ERROR;
  std::string kind = n > 0 ? Tcl_GetString(f[0]) : "";
  // Word and length are matched together, so a known kind with a wrong number of fields, such as
  // {dir a b}, is refused as a usage error.
  if (kind == "dir" && n == 2) {
    e->kind = Kind::kDir;
  } else if (kind == "link" && n == 7) {
    e->kind = Kind::kLink;
    e->linkText = External(f[2]);
    if (GetMeta(interp, f + 3, &e->meta) != TCL_OK) return TCL_ERROR;
  } else if (kind == "file" && n == 8) {
    e->kind = Kind::kFile;
    Tcl_WideInt size;
    // For a file, elements 2 to 5 are the metadata, 6 is the size and 7 the source.
    if (GetMeta(interp, f + 2, &e->meta) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, f[6], &size) != TCL_OK) {
      return TCL_ERROR;
    }
    e->size = size;
    int m;
    Tcl_Obj** src;
    if (Tcl_ListObjGetElements(interp, f[7], &m, &src) != TCL_OK) return TCL_ERROR;
    std::string how = m > 0 ? Tcl_GetString(src[0]) : "";
    if (how == "block" && m == 4) {
      int block;
      Tcl_WideInt offset, crc;
      if (Tcl_GetIntFromObj(interp, src[1], &block) != TCL_OK ||
          Tcl_GetWideIntFromObj(interp, src[2], &offset) != TCL_OK ||
          Tcl_GetWideIntFromObj(interp, src[3], &crc) != TCL_OK) {
        return TCL_ERROR;
      }
      // A negative block number is replaced by the largest index, so that the engine is not handed
      // a negative one.
      e->block = block < 0 ? INT32_MAX : block;
      e->offset = offset;
      e->crc = static_cast<uint32_t>(crc);
    } else if (how == "chunks" && m == 2) {
      int k;
      Tcl_Obj** pieces;
      if (Tcl_ListObjGetElements(interp, src[1], &k, &pieces) != TCL_OK) return TCL_ERROR;
      // Sized first and then filled in place, one piece per element; an empty list gives a file
      // without chunks.
      e->chunks.resize(static_cast<size_t>(k));
      for (int j = 0; j < k; ++j) {
        if (GetPiece(interp, pieces[j], digests, &e->chunks[j]) != TCL_OK) return TCL_ERROR;
      }
    } else if (how == "corrupt" && m == 1) {
      // A file already known to be bad brings no bytes; the entry just carries the mark.
      e->corrupt = true;
    } else {
      return PlanError(interp, "{block b offset crc}, {chunks pieces} or {corrupt}", f[7]);
    }
  } else {
    return PlanError(interp, kWhat, obj);
  }
  // REL stands at index 1 in all three forms, so it is read once here, after the form has been
  // accepted.
  e->rel = External(f[1]);
  return TCL_OK;
}

// Tells Tcl of each entry written and runs signals' scripts between pieces.
class TclSink : public ovrin_install::ExtractSink {
 public:
  TclSink(Tcl_Interp* interp, Session* s, Tcl_Obj* progress, Tcl_Obj* const* plan)
      : interp_(interp), s_(s), progress_(progress), plan_(plan) {}
  // Looks the entry up by index in the Tcl list, which has the same order as the parsed entries.
  // Returning false asks for a stop, either because the progress command failed or because it
  // closed the session.
  bool Written(size_t index) override {
    if (progress_ == nullptr) return true;
    int n;
    Tcl_Obj** f;
    // No interpreter is passed for errors, because GetEntry has already read each element as a
    // list.
    Tcl_ListObjGetElements(nullptr, plan_[index], &n, &f);
    // Files and links are told of; directories are not.
    if (n == 2) return true;
    // A file's size is the plan's; links and directories count 0.
    Tcl_Obj* size = n == 8 ? f[6] : Tcl_NewIntObj(0);
    // The prefix must stay as it is for the next entry, and only an unshared object may be
    // appended to.
    Tcl_Obj* cmd = Tcl_DuplicateObj(progress_);
    Tcl_IncrRefCount(cmd);
    // Name and size are added as list elements, so a name with spaces reaches the command as one
    // word.
    int rc = Tcl_ListObjAppendElement(interp_, cmd, f[1]);
    if (rc == TCL_OK) rc = Tcl_ListObjAppendElement(interp_, cmd, size);
    if (rc == TCL_OK) rc = Tcl_EvalObjEx(interp_, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    // Marks that the interpreter's result now holds the script's own error, which ExtractCmd must
    // not overwrite.
    if (rc != TCL_OK) failed_ = true;
    return rc == TCL_OK && !s_->deleted;
  }
  // A mere test whether an async handler is marked, as OnSignal does; the handlers themselves run
  // in Service.
  bool Pending() override { return Tcl_AsyncReady() != 0; }
  bool Service() override {
    // No worker holds a piece now: a script that closes the session may
    // remove the work at once.
    s_->quiet = true;
    // Runs the marked handlers, RunSignalScript among them. The TCL_OK passed in comes back unless
    // a handler changes it.
    int rc = Tcl_AsyncInvoke(interp_, TCL_OK);
    s_->quiet = false;
    if (rc != TCL_OK) failed_ = true;
    return rc == TCL_OK && !s_->deleted;
  }
  bool failed() const { return failed_; }

 private:
  Tcl_Interp* interp_;
  Session* s_;
  Tcl_Obj* progress_;
  // Borrowed from the plan's list, on which ExtractCmd holds a reference until Extract has
  // returned.
  Tcl_Obj* const* plan_;
  bool failed_ = false;
};

// S extract CHAN ENTRIES BLOCKS ?-threads N? ?-progress CMD? ?-digests B?
//   ?-all B?: see install_command.h.
int ExtractCmd(Tcl_Interp* interp, Session* s, int objc, Tcl_Obj* const objv[]) {
  // The first five words are the session, "extract" and the three arguments; after them options
  // come in pairs, so an odd rest is an error.
  if (objc < 5 || (objc - 5) % 2 != 0) {
    Tcl_WrongNumArgs(interp, 2, objv, "channel entries blocks ?-option value ...?");
    return TCL_ERROR;
  }
  static const char* const kOptions[] = {"-threads", "-progress", "-digests", "-all", nullptr};
  enum { kThreads, kProgress, kDigests, kAll };
  ovrin_install::ExtractOptions options;
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; one thread is used then.
  options.threads = cores == 0 ? 1 : static_cast<int>(cores);
  Tcl_Obj* progress = nullptr;
  int digests = 0;
  for (int i = 5; i < objc; i += 2) {
    int option, value;
    if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    switch (option) {
      case kThreads:
        if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK) return TCL_ERROR;
        // 0: as many as there are cores.
        if (value < 0) return PlanError(interp, "a thread count of 0 or more", objv[i + 1]);
        // The option can lower the number of threads but not raise it: with 8 cores, 4 gives 4, 32
        // gives 8 and 0 leaves 8.
        if (value > 0) options.threads = value < options.threads ? value : options.threads;
        break;
      case kProgress:
        // An empty command means no progress calls; the sink then answers at once for every entry.
        progress = Tcl_GetCharLength(objv[i + 1]) > 0 ? objv[i + 1] : nullptr;
        break;
      case kDigests:
        if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &digests) != TCL_OK) return TCL_ERROR;
        break;
      default:
        if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &value) != TCL_OK) return TCL_ERROR;
        options.collectAll = value != 0;
        break;
    }
  }
  // No channel (""): a payload whose bytes are all given in the plan.
  int fd = -1;
  if (Tcl_GetCharLength(objv[2]) > 0) {
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[2]), &mode);
    if (chan == nullptr) return TCL_ERROR;
    ClientData handle;
    // The channel must be open for reading and also have a system handle; a channel made by a
    // script, for example, may have none.
    if ((mode & TCL_READABLE) == 0 ||
        Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("channel \"%s\" is not a readable file",
                                             Tcl_GetString(objv[2])));
      Tcl_SetErrorCode(interp, "OVRIN", "USAGE", nullptr);
      return TCL_ERROR;
    }
    // On Unix the handle is the file descriptor, stored in a pointer. It still belongs to the
    // channel, so nothing here closes it.
    fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  }
  int nEntries, nBlocks;
  Tcl_Obj** entryObjs;
  Tcl_Obj** blockObjs;
  if (Tcl_ListObjGetElements(interp, objv[3], &nEntries, &entryObjs) != TCL_OK ||
      Tcl_ListObjGetElements(interp, objv[4], &nBlocks, &blockObjs) != TCL_OK) {
    return TCL_ERROR;
  }
  // The whole plan is parsed before Extract is called; a usage error in the last entry or block
  // therefore leaves nothing written.
  std::vector<ovrin_install::PlanEntry> entries(static_cast<size_t>(nEntries));
  for (int i = 0; i < nEntries; ++i) {
    if (GetEntry(interp, entryObjs[i], digests != 0, &entries[i]) != TCL_OK) return TCL_ERROR;
  }
  std::vector<ovrin_install::Piece> blocks(static_cast<size_t>(nBlocks));
  for (int i = 0; i < nBlocks; ++i) {
    if (GetPiece(interp, blockObjs[i], digests != 0, &blocks[i]) != TCL_OK) return TCL_ERROR;
  }
  // The plan's lists stay alive while the sink reads them.
  Tcl_Obj* plan = objv[3];
  Tcl_IncrRefCount(plan);
  // Fetched again, because reading the other values in between may have replaced the list's
  // internal form and with it the array.
  Tcl_ListObjGetElements(nullptr, plan, &nEntries, &entryObjs);
  TclSink sink(interp, s, progress, entryObjs);
  ovrin_install::ExtractResult result;
  // From here until Extract returns, scripts run by the sink can call the session, but SessionCmd
  // lets only close through.
  s->busy = true;
  // Keeps the session's memory when a script closes it; DeleteSession then leaves the freeing to
  // the Tcl_Release at the end.
  Tcl_Preserve(s);
  bool ok = ovrin_install::Extract(*s->work, fd, entries, blocks, options, &sink, &result);
  s->busy = false;
  int rc = TCL_OK;
  if (s->deleted) {
    // A close during a progress call left the work in place, so it is removed now. After a close
    // in Service it is gone already and the reset does nothing.
    s->work.reset();
    // This message is only for a close without a script error; otherwise the script's own error
    // stays as the result.
    if (!sink.failed()) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("the install was stopped", -1));
      Tcl_SetErrorCode(interp, "OVRIN", nullptr);
    }
    rc = TCL_ERROR;
  } else if (result.failed) {
    // An error of the engine takes precedence over one the sink has noted.
    rc = Failure(interp, s->target, result.error);
  } else if (sink.failed()) {
    // The interpreter already holds the script's message and error code.
    rc = TCL_ERROR;
  } else if (!ok && result.corrupt.empty()) {
    // Extract ended early with neither an error nor corrupt files to show for it, so a general
    // message is given.
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the install was stopped", -1));
    Tcl_SetErrorCode(interp, "OVRIN", nullptr);
    rc = TCL_ERROR;
  } else {
    // The corrupt files' paths (none: all written); the caller words it.
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (size_t index : result.corrupt) {
      int n;
      Tcl_Obj** f;
      Tcl_ListObjGetElements(nullptr, entryObjs[index], &n, &f);
      // Returns the caller's own REL object, which avoids a conversion to the system's encoding
      // and back.
      Tcl_ListObjAppendElement(nullptr, list, f[1]);
    }
    Tcl_SetObjResult(interp, list);
  }
  Tcl_DecrRefCount(plan);
  // If the session was closed meanwhile, this frees it, so s must not be used afterwards.
  Tcl_Release(s);
  return rc;
}

int SessionCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* s = static_cast<Session*>(clientData);
  // The names, the enum, kArgs and kUsage run in the same order; a new subcommand has to be put at
  // the same place in all four.
  static const char* const kNames[] = {"existing", "work",    "lookup",  "mkdir",   "create",
                                       "write",    "finish",  "link",    "dirmeta", "commit",
                                       "merge",    "close",   "extract", "remove",  "rmtarget",
                                       "upgrade",  "restore", nullptr};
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
    kClose,
    kExtract,
    kRemove,
    kRmtarget,
    kUpgrade,
    kRestore
  };
  // Numbers of words after the subcommand: finish has 6 and so needs objc 8. The -1 marks extract,
  // which is dispatched before this check and counts its own arguments.
  static const int kArgs[] = {0, 0, 1, 1, 1, 3, 6, 6, 5, 0, 2, 0, -1, 2, 0, 5, 1};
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
                                       "",
                                       "channel entries blocks ?-option value ...?",
                                       "moves dirs",
                                       "",
                                       "moves dirs removes rmdirs stash",
                                       "stash"};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], kNames, "subcommand", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  // Comes before any use of the work, so the code further down can dereference it without a test.
  if (s->deleted || !s->work) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the install session is closed", -1));
    Tcl_SetErrorCode(interp, "OVRIN", nullptr);
    return TCL_ERROR;
  }
  // Extract is using the work at this point, and a scripted call arriving in the middle must not
  // change it. Close is let through, since DeleteSession handles the busy case itself.
  if (s->busy && index != kClose) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the install session is busy extracting", -1));
    Tcl_SetErrorCode(interp, "OVRIN", nullptr);
    return TCL_ERROR;
  }
  if (index == kExtract) return ExtractCmd(interp, s, objc, objv);
  if (objc != kArgs[index] + 2) {
    // A null text makes Tcl's message end after the subcommand, for those that take no arguments.
    Tcl_WrongNumArgs(interp, 2, objv, kUsage[index][0] != '\0' ? kUsage[index] : nullptr);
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
      // Indexed by the value of Kind, like the table in KindName; the two must be changed
      // together.
      static const char* const kKinds[] = {"", "file", "directory", "link", "other"};
      Tcl_SetObjResult(interp, Tcl_NewStringObj(kKinds[static_cast<int>(kind)], -1));
      return TCL_OK;
    }
    case kMkdir:
      if (!w.MakeDir(External(objv[2]), &error)) return Failure(interp, s->target, error);
      return TCL_OK;
    case kCreate: {
      int file = w.CreateFile(External(objv[2]), &error);
      // A negative number means failure; any other is the file number the script passes to write
      // and finish.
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
      // Fetched last: if the same object were also given as the file or offset, reading it as an
      // integer afterwards could discard the byte array this pointer refers to.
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
      // The four metadata words start at index 4, after the file number and the size.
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
      // REL and the link's text stand at 2 and 3, so the metadata begins at 4.
      if (GetMeta(interp, objv + 4, &meta) != TCL_OK) return TCL_ERROR;
      if (!w.MakeLink(External(objv[2]), External(objv[3]), meta, &error)) {
        return Failure(interp, s->target, error);
      }
      return TCL_OK;
    }
    case kDirmeta: {
      EntryMeta meta;
      // Only REL precedes the metadata here, so it begins at 3.
      if (GetMeta(interp, objv + 3, &meta) != TCL_OK) return TCL_ERROR;
      if (!w.SetDirMeta(External(objv[2]), meta, &error)) return Failure(interp, s->target, error);
      return TCL_OK;
    }
    case kCommit:
      if (!w.CommitNew(&error)) return Failure(interp, s->target, error);
      return TCL_OK;
    case kMerge: return MergeCmd(interp, s, objv[2], objv[3]);
    case kRemove: return RemoveCmd(interp, s, objv[2], objv[3]);
    case kRmtarget:
      // The outcome is returned as a boolean; a target that stays is no error.
      Tcl_SetObjResult(interp, Tcl_NewBooleanObj(w.RemoveTargetIfEmpty()));
      return TCL_OK;
    // The offset skips the session name and the subcommand; the last argument tells the two
    // layouts apart.
    case kUpgrade: return UpgradeCmd(interp, s, objv + 2, false);
    case kRestore: return UpgradeCmd(interp, s, objv + 2, true);
    default:
      // Deleting the command calls DeleteSession, which may free the session, so nothing after
      // this line may touch s or w.
      Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
      return TCL_OK;
  }
}

// Tcl calls this whenever the command goes away: by close, by renaming it to the empty string or
// with its interpreter.
void DeleteSession(ClientData clientData) {
  auto* s = static_cast<Session*>(clientData);
  s->deleted = true;
  // While Extract is at work the engine still uses the object, so ExtractCmd resets it later. In a
  // quiet moment, or when not busy, it can go at once.
  if (!s->busy || s->quiet) s->work.reset();
  // Frees the session now, or at ExtractCmd's Tcl_Release if that command still holds it.
  Tcl_EventuallyFree(s, FreeSession);
}

// PARENT TAIL ?-allow-unsafe BOOLEAN? of begin and check.
int GetPlace(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], std::string* parent,
             std::string* tail, ovrin_install::BeginOptions* options) {
  // The option needs its value, so the count is 4 without it and 6 with it; 5 is refused.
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
  // Takes the same arguments as BeginCmd but creates no session; success leaves an empty result.
  if (!ovrin_install::CheckPlace(parent, tail, options, &error)) {
    // The joined path serves as the target, as in BeginCmd, so an error without a path of its own
    // names the place the caller asked for.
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
  // Shared by all interpreters of the process, so the numbers seen in one of them may have gaps.
  static int counter = 0;
  // Names are per interpreter; the counter only keeps them apart.
  Tcl_Obj* name = Tcl_ObjPrintf("::ovrin::install%d", ++counter);
  Tcl_IncrRefCount(name);
  // From here the session belongs to the command; DeleteSession is what gives it up.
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
  // Zero is a valid result, meaning nothing was recovered; only a negative count marks an error.
  int count = ovrin_install::RecoverLeftovers(parent, tail, &error);
  if (count < 0) return Failure(interp, Join(parent, tail), error);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
  return TCL_OK;
}

// The target directory at path (its own links followed, as the user named
// it), for reading below it.
ovrin_install::Fd OpenTarget(Tcl_Interp* interp, Tcl_Obj* pathObj) {
  std::string path = External(pathObj);
  // O_DIRECTORY makes the call fail for anything but a directory, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  ovrin_install::Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The error is left in the interpreter, so callers just test ok() and return TCL_ERROR.
  if (!fd.ok()) Failure(interp, path, InstallError{"read", "", path, errno, ""});
  return fd;
}

const char* KindName(Kind kind) {
  static const char* const kKinds[] = {"", "file", "directory", "link", "other"};
  return kKinds[static_cast<int>(kind)];
}

// Makes a byte array and not a string, so that contents, digests and link texts reach Tcl byte for
// byte, without an encoding conversion.
Tcl_Obj* Bytes(const std::string& s) {
  return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(s.data()),
                             static_cast<int>(s.size()));
}

// read PATH REL MAX: the bytes of the file REL below PATH.
int ReadCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 5) {
    Tcl_WrongNumArgs(interp, 2, objv, "path rel max");
    return TCL_ERROR;
  }
  Tcl_WideInt max;
  if (Tcl_GetWideIntFromObj(interp, objv[4], &max) != TCL_OK) return TCL_ERROR;
  ovrin_install::Fd root = OpenTarget(interp, objv[2]);
  if (!root.ok()) return TCL_ERROR;
  std::string rel = External(objv[3]);
  std::string data;
  // A negative MAX is taken as 0. The return value is an errno code, 0 for success, and goes
  // unchanged into the InstallError below.
  int err =
      ovrin_install::ReadBelow(root.get(), rel, max < 0 ? 0 : static_cast<size_t>(max), &data);
  if (err != 0) return Failure(interp, External(objv[2]), InstallError{"read", rel, "", err, ""});
  Tcl_SetObjResult(interp, Bytes(data));
  return TCL_OK;
}

// inspect PATH RELS DIGESTS ?-threads N?: per REL {TYPE MODE UID GID SIZE
// MTIME DIGEST LINK ERROR}, DIGESTS a list of booleans (missing: 0).
int InspectCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 5 && objc != 7) {
    Tcl_WrongNumArgs(interp, 2, objv, "path rels digests ?-threads n?");
    return TCL_ERROR;
  }
  // Without the option 0 is passed on, and InspectPaths is left to decide.
  int threads = 0;
  if (objc == 7) {
    static const char* const kOptions[] = {"-threads", nullptr};
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[5], kOptions, "option", 0, &option) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[6], &threads) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  std::vector<std::string> rels;
  if (StringList(interp, objv[3], &rels) != TCL_OK) return TCL_ERROR;
  int n;
  Tcl_Obj** flags;
  if (Tcl_ListObjGetElements(interp, objv[4], &n, &flags) != TCL_OK) return TCL_ERROR;
  // One flag per path, false at first. For three paths and the list {1} the result is true, false,
  // false; flags beyond the last path are neither used nor checked.
  std::vector<bool> want(rels.size(), false);
  for (int i = 0; i < n && static_cast<size_t>(i) < rels.size(); ++i) {
    int flag;
    if (Tcl_GetBooleanFromObj(interp, flags[i], &flag) != TCL_OK) return TCL_ERROR;
    want[static_cast<size_t>(i)] = flag != 0;
  }
  ovrin_install::Fd root = OpenTarget(interp, objv[2]);
  if (!root.ok()) return TCL_ERROR;
  std::vector<ovrin_install::PathState> states;
  // Has no overall error: a path that fails carries its errno in its own state and becomes the
  // ERROR field, while the others are still reported.
  ovrin_install::InspectPaths(root.get(), rels, want, threads, &states);
  // A large tree has tens of thousands of paths: the kind names and the
  // empty values are one shared object each, not one per path.
  Tcl_Obj* empty = Tcl_NewObj();
  Tcl_IncrRefCount(empty);
  Tcl_Obj* kinds[5] = {};
  auto kindObj = [&kinds](ovrin_install::Kind kind) {
    size_t k = static_cast<size_t>(kind);
    if (k >= 5) return Tcl_NewStringObj(KindName(kind), -1);
    // Each name is made when its kind first turns up, so kinds that do not occur cost nothing.
    if (kinds[k] == nullptr) {
      kinds[k] = Tcl_NewStringObj(KindName(kind), -1);
      // The cache's own reference keeps the object valid between paths; the loop after the list is
      // built gives it back.
      Tcl_IncrRefCount(kinds[k]);
    }
    return kinds[k];
  };
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const ovrin_install::PathState& st : states) {
    Tcl_Obj* f[9];
    f[0] = kindObj(st.kind);
    f[1] = Tcl_NewIntObj(static_cast<int>(st.mode));
    // IDs are unsigned 32-bit values and may exceed an int, so they are passed as wide integers.
    f[2] = Tcl_NewWideIntObj(st.uid);
    f[3] = Tcl_NewWideIntObj(st.gid);
    f[4] = Tcl_NewWideIntObj(st.size);
    f[5] = Tcl_NewWideIntObj(st.mtime);
    f[6] = st.digest.empty() ? empty : Bytes(st.digest);
    f[7] = st.link.empty() ? empty : Bytes(st.link);
    f[8] = st.err == 0 ? empty : Tcl_NewStringObj(Tcl_ErrnoMsg(st.err), -1);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(9, f));
  }
  // The list's elements hold references of their own by now, so dropping these frees only what no
  // element uses.
  Tcl_DecrRefCount(empty);
  for (Tcl_Obj* k : kinds) {
    if (k != nullptr) Tcl_DecrRefCount(k);
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// walk PATH ?SKIP?: {REL TYPE ...} of everything below PATH but the top
// names of SKIP.
int WalkCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3 && objc != 4) {
    Tcl_WrongNumArgs(interp, 2, objv, "path ?skip?");
    return TCL_ERROR;
  }
  std::vector<std::string> skip;
  // The list of names to skip is read before the directory is opened, so a bad list is reported
  // first.
  if (objc == 4 && StringList(interp, objv[3], &skip) != TCL_OK) return TCL_ERROR;
  ovrin_install::Fd root = OpenTarget(interp, objv[2]);
  if (!root.ok()) return TCL_ERROR;
  std::vector<ovrin_install::WalkEntry> entries;
  std::string failed;
  // On an error, failed receives the path below the root where the walk stopped, and the message
  // then names it.
  int err = ovrin_install::WalkBelow(root.get(), skip, &entries, &failed);
  if (err != 0)
    return Failure(interp, External(objv[2]), InstallError{"read", failed, "", err, ""});
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const ovrin_install::WalkEntry& e : entries) {
    // The list is flat, two elements per entry, so a script can step through it in pairs: a file b
    // directory.
    Tcl_ListObjAppendElement(nullptr, list, Internal(e.rel));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(KindName(e.kind), -1));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int InstallCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static const char* const kNames[] = {"begin",   "check", "recover", "read",
                                       "inspect", "walk",  "ids",     nullptr};
  enum { kBegin, kCheck, kRecover, kRead, kInspect, kWalk, kIds };
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], kNames, "subcommand", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  // Argument counts are left to the single commands, as several take options; ids has no function
  // of its own and is checked here.
  switch (index) {
    case kBegin: return BeginCmd(interp, objc, objv);
    case kCheck: return CheckCmd(interp, objc, objv);
    case kRead: return ReadCmd(interp, objc, objv);
    case kInspect: return InspectCmd(interp, objc, objv);
    case kWalk: return WalkCmd(interp, objc, objv);
    case kIds: {
      if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
      }
      // The effective IDs are the ones the system uses for permission checks and for the owner of
      // new files.
      Tcl_Obj* ids[2] = {Tcl_NewWideIntObj(geteuid()), Tcl_NewWideIntObj(getegid())};
      Tcl_SetObjResult(interp, Tcl_NewListObj(2, ids));
      return TCL_OK;
    }
    default: return RecoverCmd(interp, objc, objv);
  }
}

}  // namespace

int OvrinInstall_Init(Tcl_Interp* interp) {
  // The command has no client data or delete procedure, because each session keeps its state in
  // its own command.
  Tcl_CreateObjCommand(interp, "::ovrin::install", InstallCmd, nullptr, nullptr);
  return TCL_OK;
}
