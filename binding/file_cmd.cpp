// cv::file: opening, closing and whole-storage operations.
#include <algorithm>
#include <climits>
//
// Opening a file locks it (engine/persist/file_lock.h): one storage writes
// or any number read, across processes, threads and interpreters alike. An
// open that meets a conflicting lock waits up to the workspace's lock wait
// (cv::file locktimeout), with the binding lock released while it pauses so
// that the storage holding the file can be closed from another thread, and
// then fails with "file open failed" and the errorCode
// POSIX EAGAIN {datafile is locked by another storage}.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding_mutex.h"
#include "dispatch.h"
#include "messages.h"
#include "path.h"
#include "shared_images.h"
#include "persist/datafile.h"
#include "persist/file_image.h"
#include "persist/file_strategy.h"
#include "persist/image_strategy.h"
#include "persist/persist.h"
#include "persist/storage.h"
#include "persist/strategy.h"
#include "tcl_stream.h"
#include "workspace.h"

namespace {

// The sub-commands, one row each, in the order of the enum below.
struct FileSubcommand {
  const char* name;   // first: Tcl_GetIndexFromObjStruct reads the rows' names
  const char* usage;  // the name and what it needs, for the usage message
  int minObjc;        // words needed in all (command and sub-command included)
};
const FileSubcommand kFileSubcommands[] = {
    {"open", "open ?tag? ?file? ?option ...?", 2},
    {"end", "end file", 3},
    {"close", "close tag", 3},
    {"commit", "commit tag ?-full?", 3},
    {"rollback", "rollback tag ?-full?", 3},
    {"load", "load tag channel", 4},
    {"save", "save tag channel", 4},
    {"views", "views tag", 3},
    {"aside", "aside tag tag2", 3},
    {"autocommit", "autocommit tag", 3},
    {"space", "space tag", 3},
    {nullptr, nullptr, 0},
};
enum {
  kOpen, kEnd, kClose, kCommit, kRollback, kLoad,
  kSave, kViews, kAside, kAutocommit, kSpace,
};

const char* const kOpenOptions[] = {"-readonly", "-extend", "-nocommit", "-shared", nullptr};
enum { kReadonly, kExtend, kNocommit, kShared };

std::string ToSystem(const char* utf8) {
  Tcl_DString ds;
  Tcl_UtfToExternalDString(nullptr, utf8, -1, &ds);
  std::string text(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return text;
}

Tcl_Obj* FromSystem(const std::string& text) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, text.c_str(), static_cast<int>(text.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

// Not in the sub-command table, whose words and messages stay as they are:
// only this exact word is taken.
const char* const kLockTimeout = "locktimeout";

const char* const kLockedReason = "datafile is locked by another storage";

// Pauses while an open waits for a lock, with one level of the binding lock
// released (as around script callbacks), so that an interpreter of another
// thread can close the storage that holds the file meanwhile. The
// workspace of this interpreter is used by its thread only, which sleeps.
void PauseUnlocked(void* interp, int ms) {
  LockLeave();
  Tcl_Sleep(ms);
  LockEnter(static_cast<Tcl_Interp*>(interp));
}

// What is wrong with a datafile that failed validation.
const char* DamageText(c4_Damage damage) {
  switch (damage) {
    case c4_Damage::kTail: return "datafile is damaged: its tail leads to no header";
    case c4_Damage::kCut: return "datafile is damaged: it has a header but no tail (cut short)";
    case c4_Damage::kStructure: return "datafile is damaged: its table structure is impossible";
    case c4_Damage::kHeader: return "datafile is damaged: its header does not match its tail";
    case c4_Damage::kUnreadable: return "datafile cannot be read";
    case c4_Damage::kNone: break;
  }
  return "datafile is sound";
}

// The errorCode of a damaged datafile: COLVANE DAMAGED {what happened: why}.
// error: the errno value of a file that could not be read.
Tcl_Obj* DamageCode(c4_Damage damage, const char* what, int error) {
  std::string text = std::string(what) + ": " + DamageText(damage);
  if (damage == c4_Damage::kUnreadable)
    text += std::string(": ") + Tcl_ErrnoMsg(error > 0 ? error : EIO);
  Tcl_Obj* words[] = {Tcl_NewStringObj("COLVANE", -1), Tcl_NewStringObj("DAMAGED", -1),
                      Tcl_NewStringObj(text.c_str(), -1)};
  return Tcl_NewListObj(3, words);
}

// The errorCode of a failed system call: POSIX ENAME {message}.
void SetPosixCode(Tcl_Interp* interp, int error, const char* reason) {
  if (error <= 0) error = EIO;
  Tcl_SetErrno(error);
  Tcl_SetErrorCode(interp, "POSIX", Tcl_ErrnoId(), reason ? reason : Tcl_ErrnoMsg(error),
                   static_cast<char*>(nullptr));
}

std::string TagOf(Tcl_Obj* word) {
  std::string tag;
  CvReadToken(Tcl_GetString(word), &tag);
  return tag;
}

}  // namespace

int CvTcl::FileCmd() {
  if (std::strcmp(Tcl_GetString(objv_[1]), kLockTimeout) == 0) return FileLockTimeout();
  if (code_ != TCL_OK) return code_;
  int sub = -1;
  code_ = Tcl_GetIndexFromObjStruct(interp_, objv_[1], kFileSubcommands, sizeof(FileSubcommand),
                                    "option", 0, &sub);
  if (code_ != TCL_OK) return code_;
  if (objc_ < kFileSubcommands[sub].minObjc) {
    if (sub == kAside) return Error(cv_message::kAsideArgs);
    message_ = std::string("wrong # args: should be \"cv::file ") +
               kFileSubcommands[sub].usage + "\"";
    return WrongArgs(message_.c_str());
  }
  if (sub == kOpen) return FileOpen();
  if (sub == kEnd) return FileEnd();

  CvWorkspace::Item* item = workspace_->LookupItem(TagOf(objv_[2]));
  // The default storage (tag "") holds the temporary rows; closing,
  // loading or rolling it back would take them away, so scripts cannot
  // address it here.
  if (item == nullptr || item->IsDefault()) return Error(cv_message::kNoStorage);
  if (sub == kViews) return FileViews(item->storage);
  if (sub == kSpace) return FileSpace(item->storage);
  // The other sub-commands change the storage and answer its tag.
  if (FileChange(sub, item) != TCL_OK) return code_;
  return SetResultValue(objv_[2]);
}

int CvTcl::FileChange(int sub, CvWorkspace::Item* item) {
  c4_Storage& storage = item->storage;
  bool full = objc_ > 3 && std::strcmp(Tcl_GetString(objv_[3]), "-full") == 0;
  switch (sub) {
    case kClose:
      CvWorkspace::CloseItem(item);
      break;
    case kCommit:
      if (!storage.Strategy().IsUsable()) return Error(cv_message::kCommitTemporary);
      item->ResetPaths();
      if (!storage.Commit(full)) {
        Error(cv_message::kCommitFailed);
        // A failed system call names its errno (ENOSPC: the disk is full).
        int error = storage.Strategy().firstError.error;
        if (error > 0) SetPosixCode(interp_, error, nullptr);
        return code_;
      }
      break;
    case kRollback:
      if (!storage.Strategy().IsUsable()) return Error(cv_message::kRollbackTemporary);
      item->ResetPaths();
      storage.Rollback(full);
      break;
    case kLoad:
    case kSave:
      return FileTransfer(item, sub == kLoad);
    case kAside: {
      if (objc_ != 4) return Error(cv_message::kAsideArgs);
      CvWorkspace::Item* aside = workspace_->LookupItem(TagOf(objv_[3]));
      if (aside == nullptr || aside->IsDefault()) return Error(cv_message::kNoStorage);
      // The storage gets a new root table: cached paths must not keep the
      // old one.
      item->ResetPaths();
      storage.UseAside(aside->storage);
      break;
    }
    case kAutocommit:
      if (objc_ != 3) return WrongArgs("cv::file autocommit: too many args");
      storage.SetAutoCommit(true);
      break;
  }
  return code_;
}

int CvTcl::FileTransfer(CvWorkspace::Item* item, bool load) {
  int mode = 0;
  Tcl_Channel channel = Tcl_GetChannel(interp_, Tcl_GetString(objv_[3]), &mode);
  if (channel == nullptr || (mode & (load ? TCL_READABLE : TCL_WRITABLE)) == 0)
    return Error(load ? cv_message::kLoadChannel : cv_message::kSaveChannel);
  if (Tcl_SetChannelOption(interp_, channel, "-translation", "binary") != TCL_OK)
    return Error(nullptr, TCL_ERROR);
  // A reflected channel runs scripts while the stream is read or
  // written, which may close this very storage: a handle of our own
  // keeps it alive until the command is done.
  c4_Storage keep = item->storage;
  CvTclStream stream(channel);
  if (load) {
    item->ResetPaths();
    if (!keep.LoadFromStream(stream)) return Error(cv_message::kLoadError);
  } else {
    keep.SaveToStream(stream);
  }
  return code_;
}

int CvTcl::FileViews(c4_Storage& storage) {
  Tcl_Obj* list = Tcl_NewObj();
  SetResultValue(list);
  for (int i = 0; i < storage.NumProperties(); ++i)
    AppendValue(list, NewText(storage.NthProperty(i).Name()));
  return code_;
}

int CvTcl::FileSpace(c4_Storage& storage) {
  std::vector<int32_t> ranges;
  if (!storage.FreeRanges(ranges)) return Error(cv_message::kNotPersistent);
  Tcl_Obj* list = Tcl_NewObj();
  SetResultValue(list);
  for (int32_t at : ranges) AppendValue(list, Tcl_NewLongObj(at));
  return code_;
}

int CvTcl::FileOpen() {
  if (objc_ == 2) {
    Tcl_Obj* list = Tcl_NewObj();
    SetResultValue(list);
    for (int i = 1; i < workspace_->ItemCount(); ++i) {
      CvWorkspace::Item* item = workspace_->ItemAt(i);
      if (item == nullptr) continue;
      AppendValue(list, NewText(item->tag.c_str(), static_cast<int>(item->tag.size())));
      AppendValue(list, FromSystem(item->fileName));
    }
    return code_;
  }
  if (workspace_->LookupItem(TagOf(objv_[2])) != nullptr) return Error(cv_message::kFileOpen);

  // Options are taken from the end, so the leftmost of -readonly and
  // -extend decides the mode.
  int objc = objc_;
  c4_Mode mode = kModeReadWrite;
  bool autoCommit = true;
  bool share = false;
  while (objc > 3 && Tcl_GetString(objv_[objc - 1])[0] == '-') {
    switch (ToIndex(objv_[--objc], kOpenOptions, "option")) {
      case kReadonly: mode = kModeReadOnly; break;
      case kExtend: mode = kModeExtend; break;
      case kNocommit: autoCommit = false; break;
      case kShared: share = true; break;
      default: return code_;
    }
  }
  std::string file = objc > 3 ? ToSystem(Tcl_GetString(objv_[3])) : std::string();
  CvWorkspace::OpenOutcome outcome;
  CvWorkspace::Item* item = workspace_->OpenItem(Tcl_GetString(objv_[2]), file, mode, share,
                                                 LockWait(), &outcome);
  if (item == nullptr) return OpenFailure("file open failed", outcome.error, outcome.damage);
  if (!file.empty()) {
    // Read-only, a damaged datafile opens empty: errorCode says so. Any
    // other open of a file leaves errorCode NONE, so that a script can tell.
    Tcl_Obj* code = outcome.damage != c4_Damage::kNone
                        ? DamageCode(outcome.damage, "opened read-only and empty", outcome.error)
                        : Tcl_NewStringObj("NONE", -1);
    Tcl_SetVar2Ex(interp_, "errorCode", nullptr, code, TCL_GLOBAL_ONLY);
  }
  if (!file.empty() && mode != kModeReadOnly && autoCommit) item->storage.SetAutoCommit(true);
  return SetResultValue(objv_[2]);
}

c4_LockWait CvTcl::LockWait() const {
  return c4_LockWait{workspace_->LockWait(), &PauseUnlocked, interp_};
}

int CvTcl::OpenFailure(const char* message, int error, c4_Damage damage) {
  Error(message);
  if (damage != c4_Damage::kNone && damage != c4_Damage::kUnreadable) {
    Tcl_SetObjErrorCode(interp_, DamageCode(damage, "not opened for writing", error));
  } else if (error == EAGAIN) {
    SetPosixCode(interp_, EAGAIN, kLockedReason);
  } else {
    std::string reason = damage == c4_Damage::kUnreadable ? std::string(DamageText(damage)) + ": "
                                                          : std::string();
    reason += Tcl_ErrnoMsg(error > 0 ? error : EIO);
    SetPosixCode(interp_, error, reason.c_str());
  }
  return code_;
}

int CvTcl::FileLockTimeout() {
  if (objc_ > 3) {
    message_ = std::string("wrong # args: should be \"cv::file ") + kLockTimeout +
               " ?milliseconds?\"";
    return WrongArgs(message_.c_str());
  }
  if (objc_ == 3) {
    int ms = ToInt(objv_[2]);
    if (code_ != TCL_OK) return code_;
    if (ms < 0) return Error(cv_message::kNegativeTimeout);
    workspace_->SetLockWait(ms);
  }
  return SetResultValue(Tcl_NewIntObj(workspace_->LockWait()));
}

int CvTcl::FileEnd() {
  c4_FileStrategy strategy;
  strategy.lockWait = LockWait();
  strategy.Open(ToSystem(Tcl_GetString(objv_[2])).c_str(), 0);
  if (!strategy.IsUsable())
    return OpenFailure(cv_message::kNoFile.text, strategy.firstError.error, c4_Damage::kNone);
  int32_t end = strategy.LocateData(-1);
  if (end < 0) return Error(cv_message::kNotDatafile);
  return SetResultValue(Tcl_NewLongObj(end));
}

// Finds the datafile that ends the file (or ends where data appended to it
// begins, as cv::file end finds it) by scanning a mapping of the file's last
// 2 GB, the most a datafile spans: *offset and *length give its range in
// the file, whatever the file's size. False with the error pending when
// there is no datafile.
bool CvTcl::LocateFromEnd(const char* file, Tcl_WideInt* offset, Tcl_WideInt* length) {
  int64_t size = c4_FileImage::SizeOf(file);
  if (size < 0) {
    Error(cv_message::kNoFile);
    return false;
  }
  int64_t from = std::max<int64_t>(0, size - INT32_MAX);
  c4_FileImage::Status status;
  std::shared_ptr<const c4_FileImage> window = c4_FileImage::Map(file, from, size - from, &status);
  if (!window) {
    Error(status == c4_FileImage::kNoFile ? cv_message::kNoFile : cv_message::kNotDatafile);
    return false;
  }
  c4_ImageStrategy scan(std::shared_ptr<const uint8_t>(window, window->Data()), window->Size());
  int32_t end = scan.LocateData(window->Size());
  if (end < 0) {
    Error(cv_message::kNotDatafile);
    return false;
  }
  *offset = from + scan.baseOffset;
  *length = end - scan.baseOffset;
  return true;
}

// ::tcl::OvrinMapDatafile tag file ?offset length?: an in-memory storage like the one
// `cv::file open tag` makes, holding the datafile that lies in bytes
// [offset, offset + length) of file (without a range: the one found from
// the file's end), read in place from a read-only mapping of that range
// instead of being copied. Interpreters that map the same range share the
// mapping. Changes to the storage stay in memory, as after `cv::file load`.
//
// ::tcl::OvrinMapDatafile tag -channel chan offset length maps the range of
// the file open on the channel chan instead: the boot maps the very file it
// has checked, without opening it again by name.
int CvTcl::MapCmd() {
  bool byChannel = objc_ == 6 && std::strcmp(Tcl_GetString(objv_[2]), "-channel") == 0;
  if (objc_ == 4 || (objc_ == 6 && !byChannel)) {
    message_ =
        std::string("wrong # args: should be \"") + Name() + " " + kCommands[id_].usage + "\"";
    return WrongArgs(message_.c_str());
  }
  if (workspace_->LookupItem(TagOf(objv_[1])) != nullptr) return Error(cv_message::kFileOpen);
  int fd = -1;
  std::string file;
  if (byChannel) {
    int mode = 0;
    Tcl_Channel chan = Tcl_GetChannel(interp_, Tcl_GetString(objv_[3]), &mode);
    ClientData handle = nullptr;
    if (chan == nullptr || (mode & TCL_READABLE) == 0 ||
        Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK) {
      return Error(cv_message::kChannelNotFile);
    }
    fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  } else {
    file = ToSystem(Tcl_GetString(objv_[2]));
  }
  Tcl_WideInt offset = 0;
  Tcl_WideInt length = 0;
  if (objc_ >= 5) {
    offset = ToWide(objv_[objc_ - 2]);
    length = ToWide(objv_[objc_ - 1]);
    if (code_ != TCL_OK) return code_;
  } else if (!LocateFromEnd(file.c_str(), &offset, &length)) {
    return code_;
  }
  c4_FileImage::Status status;
  std::shared_ptr<const c4_FileImage> image =
      byChannel ? CvSharedImageOpen(fd, offset, length, &status)
                : CvSharedImage(file.c_str(), offset, length, &status);
  switch (status) {
    case c4_FileImage::kMapped: break;
    case c4_FileImage::kNoFile: return Error(cv_message::kNoFile);
    case c4_FileImage::kOutside: return Error(cv_message::kRangeOutside);
    default: return Error(cv_message::kCannotMap);
  }
  c4_Marker head;
  if (image->Size() >= c4_Marker::kSize) std::memcpy(head.bytes, image->Data(), c4_Marker::kSize);
  if (!head.IsHeaderLike()) return Error(cv_message::kNotDatafile);
  CvWorkspace::Item* item = workspace_->OpenItem(Tcl_GetString(objv_[1]), std::string(), 1, false, LockWait());
  if (item == nullptr) return Error(cv_message::kMapOpenFailed);
  // The storage's reference keeps the mapping (and the registry's entry)
  // alive; the aliasing pointer addresses the range itself.
  std::shared_ptr<const uint8_t> bytes(image, image->Data());
  if (!item->storage.LoadFromImage(std::move(bytes), image->Size())) {
    CvWorkspace::CloseItem(item);
    return Error(cv_message::kLoadError);
  }
  return SetResultValue(objv_[1]);
}
