// CvTclBase result conventions and the cv:: dispatcher.
#include "dispatch.h"

#include <new>
#include <stdexcept>
#include <string>

#include "lock.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"

int CvTclBase::Error(const char* message, int code) {
  if (code_ != TCL_OK) return code_;
  if (message != nullptr) Tcl_SetObjResult(interp_, Tcl_NewStringObj(message, -1));
  code_ = code;
  return code_;
}

int CvTclBase::SetResultValue(Tcl_Obj* value) {
  Tcl_SetObjResult(interp_, value);
  return code_;
}

int CvTclBase::AppendValue(Tcl_Obj* list, Tcl_Obj* value) {
  if (code_ != TCL_OK) return code_;
  if (value == nullptr) return code_ = TCL_ERROR;
  code_ = Tcl_ListObjAppendElement(interp_, list, value);
  return code_;
}

int CvTclBase::ToInt(Tcl_Obj* value) {
  int v = 0;
  if (code_ == TCL_OK) code_ = Tcl_GetIntFromObj(interp_, value, &v);
  return code_ == TCL_OK ? v : 0;
}

long CvTclBase::ToLong(Tcl_Obj* value) {
  long v = 0;
  if (code_ == TCL_OK) code_ = Tcl_GetLongFromObj(interp_, value, &v);
  return code_ == TCL_OK ? v : 0;
}

double CvTclBase::ToDouble(Tcl_Obj* value) {
  double v = 0;
  if (code_ == TCL_OK) code_ = Tcl_GetDoubleFromObj(interp_, value, &v);
  return code_ == TCL_OK ? v : 0;
}

Tcl_WideInt CvTclBase::ToWide(Tcl_Obj* value) {
  Tcl_WideInt v = 0;
  if (code_ == TCL_OK) code_ = Tcl_GetWideIntFromObj(interp_, value, &v);
  return code_ == TCL_OK ? v : 0;
}

int CvTclBase::ToIndex(Tcl_Obj* value, const char* const* table, const char* word) {
  if (code_ != TCL_OK) return -1;
  int index = -1;
  code_ = Tcl_GetIndexFromObj(interp_, value, table, word, 0, &index);
  return code_ == TCL_OK ? index : -1;
}

Tcl_Obj* CvTclBase::NewText(const char* text, int length) {
  return Tcl_NewStringObj(text, length);
}

Tcl_Obj* CvTclBase::PropertyWords(const c4_View& view) {
  Tcl_Obj* list = Tcl_NewObj();
  for (int i = 0; i < view.NumProperties(); ++i) {
    c4_Property prop = view.NthProperty(i);
    std::string text = prop.Name();
    if (prop.Type() != 'S') {
      text += ':';
      text += prop.Type();
    }
    Tcl_ListObjAppendElement(nullptr, list,
                             NewText(text.c_str(), static_cast<int>(text.size())));
  }
  return list;
}

namespace {

const char* const kSizeTooLarge = "view size is too large";

}  // namespace

int CvTclBase::ResizeView(c4_View& view, int64_t size) {
  if (code_ != TCL_OK) return code_;
  if (size > c4_View::kMaxRows) return Error(kSizeTooLarge);
  int before = view.GetSize();
  try {
    view.SetSize(static_cast<int>(size));
  } catch (const std::bad_alloc&) {
    // Not a size past the limits: the command ends as out of memory.
    view.SetSize(before);
    throw;
  } catch (const std::length_error&) {
    view.SetSize(before);
    return Error(kSizeTooLarge);
  }
  return code_;
}

int CvTclBase::InsertRows(c4_View& view, int row, const c4_RowRef& source, int64_t count) {
  if (code_ != TCL_OK) return code_;
  int before = view.GetSize();
  if (count > c4_View::kMaxRows - int64_t{before}) return Error(kSizeTooLarge);
  try {
    view.InsertAt(row, source, static_cast<int>(count));
  } catch (const std::bad_alloc&) {
    if (view.GetSize() > before) view.RemoveAt(row, view.GetSize() - before);
    throw;  // out of memory, as the command ends
  } catch (const std::length_error&) {
    if (view.GetSize() > before) view.RemoveAt(row, view.GetSize() - before);
    return Error(kSizeTooLarge);
  }
  return code_;
}

namespace {

// "<operation> <method> failed: <why>", through Tcl values only.
Tcl_Obj* FailedText(const char* operation, const char* method, const char* why) {
  Tcl_Obj* text = Tcl_NewStringObj(operation, -1);
  if (method != nullptr) Tcl_AppendStringsToObj(text, " ", method, static_cast<char*>(nullptr));
  Tcl_AppendStringsToObj(text, " failed: ", why, static_cast<char*>(nullptr));
  return text;
}

}  // namespace

int CvTclBase::TooLarge(const char* operation, const char* method) {
  code_ = TCL_ERROR;
  Tcl_SetObjResult(interp_, FailedText(operation, method, kSizeTooLarge));
  return code_;
}

int CvTclBase::OutOfMemory(const char* operation, const char* method) {
  // The command's own error, if any, is replaced: this one ended it.
  code_ = TCL_ERROR;
  Tcl_SetObjResult(interp_, FailedText(operation, method, "out of memory"));
  return code_;
}

const char* const CvTclBase::kRootRows = "cannot change the rows of a storage's root view";

c4_View CvTclBase::CursorRow(Tcl_Obj* cursor, int mode, int* index, CvResolvedPath** path) {
  CvResolvedPath* resolved = nullptr;
  int row = -1;
  CvGetCursor(interp_, cursor, &resolved, &row);
  if (path != nullptr) *path = resolved;
  *index = row;
  c4_View view = resolved->View();
  int size = view.GetSize();
  if (resolved->MissesRow()) {
    // Nothing may be stored below a row that is not there.
    Error(cv_message::kIndexOutOfRange);
    return view;
  }
  switch (mode) {
    case kExistingRow:
      if (row < 0 || row >= size) Error(cv_message::kIndexOutOfRange);
      break;
    case kRowOrAppend:
      if (row > size) Error(cv_message::kIndexTooLarge);
      else if (row < 0) Error(cv_message::kIndexNegative);
      break;
    default:
      if (row < 0) Error(cv_message::kIndexNegative);
      else if (row >= size && resolved->IsRoot()) Error(kRootRows);
      else if (code_ == TCL_OK && row >= size) ResizeView(view, int64_t{row} + 1);
      break;
  }
  return view;
}

const char* const CvTcl::kNames[] = {
    "cv::get",       "cv::set",     "cv::cursor", "cv::row",
    "cv::view",      "cv::file",    "cv::loop",   "cv::select",
    "cv::channel",   "cv::foreach", "cv::fetch",  "::tcl::OvrinMapDatafile",
    "cv::aggregate", nullptr,
};

namespace {

// Argument counts (the command word included) and usage texts (the
// arguments after the name) by id.
struct CvCommandRow {
  int minObjc;
  int maxObjc;  // 0: no limit
  const char* usage;
};

const CvCommandRow kCommandTable[CvTcl::kCount] = {
    {2, 0, "cursor ?prop ...?"},
    {3, 0, "cursor prop ?value prop value ...?"},
    {3, 5, "option cursorname ?...?"},
    {2, 0, "option ?cursor ...?"},
    {2, 0, "option view ?arg?"},
    {2, 6, "option ?tag ...?"},
    {3, 7, "cursor ?path first limit incr? {cmds}"},
    {2, 0, "path ?...?"},
    {3, 4, "path prop ?mode?"},
    {4, 7, "path props ?first limit incr? {cmds}"},
    {2, 6, "path ?props first limit incr?"},
    {3, 6, "tag file ?offset length?"},  // also: tag -channel chan offset length
    {4, 0, "path function prop ?criteria ...?"},
};

}  // namespace

CvTcl::~CvTcl() = default;

Tcl_Obj* CvTcl::PropertyName(const c4_Property& prop) {
  size_t id = static_cast<size_t>(prop.Id());
  if (id >= names_.size()) names_.resize(id + 1);
  if (!names_[id]) names_[id].reset(new NameEntry{prop, TclObjRef(NewText(prop.Name()))});
  return names_[id]->name.get();
}

int CvTcl::Dispatcher(ClientData clientData, Tcl_Interp* interp, int objc,
                      Tcl_Obj* const objv[]) {
  CvTcl* self = static_cast<CvTcl*>(clientData);
  if (self == nullptr || self->interp_ != interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Initialization error in dispatcher", -1));
    return TCL_ERROR;
  }
  // Nested calls (a loop body calling cv:: again) reuse this object, so
  // the caller's arguments are restored on the way out.
  int savedObjc = self->objc_;
  Tcl_Obj* const* savedObjv = self->objv_;
  int savedCode = self->code_;
  self->code_ = TCL_OK;
  self->objc_ = objc;
  self->objv_ = objv;

  const CvCommandRow& row = kCommandTable[self->id_];
  int code;
  if (objc < row.minObjc || (row.maxObjc > 0 && objc > row.maxObjc)) {
    self->message_ = "wrong # args: should be \"";
    self->message_ += kNames[self->id_];
    self->message_ += " ";
    self->message_ += row.usage;
    self->message_ += "\"";
    code = self->Error(self->message_.c_str());
  } else {
    CvLockGuard lock(interp);
    try {
      switch (self->id_) {
        case 0: code = self->GetCmd(); break;
        case 1: code = self->SetCmd(); break;
        case 2: code = self->CursorCmd(); break;
        case 3: code = self->RowCmd(); break;
        case 4: code = self->ViewCmd(); break;
        case 5: code = self->FileCmd(); break;
        case 6: code = self->LoopCmd(); break;
        case 7: code = self->SelectCmd(); break;
        case 8: code = self->ChannelCmd(); break;
        case 9: code = self->ForeachCmd(); break;
        case 10: code = self->FetchCmd(); break;
        case 11: code = self->MapCmd(); break;
        default: code = self->AggregateCmd(); break;
      }
    } catch (const std::bad_alloc&) {
      code = self->OutOfMemory(kNames[self->id_]);
    } catch (const std::length_error&) {
      code = self->TooLarge(kNames[self->id_]);
    }
  }
  self->objc_ = savedObjc;
  self->objv_ = savedObjv;
  self->code_ = savedCode;
  return code;
}
