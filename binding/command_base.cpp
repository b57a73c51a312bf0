// CvTclBase result conventions.
#include "command_base.h"

#include <new>
#include <stdexcept>
#include <string>

#include "messages.h"
#include "objtypes.h"
#include "path.h"

int CvTclBase::Error(const char* message, int code) {
  if (code_ != TCL_OK) return code_;
  if (message != nullptr) Tcl_SetObjResult(interp_, Tcl_NewStringObj(message, -1));
  code_ = code;
  return code_;
}

int CvTclBase::Error(const cv_message::Message& message) {
  if (code_ != TCL_OK) return code_;
  Tcl_SetObjResult(interp_, Tcl_NewStringObj(message.text, -1));
  Tcl_SetObjErrorCode(interp_, Tcl_NewStringObj(message.code, -1));
  code_ = TCL_ERROR;
  return code_;
}

int CvTclBase::WrongArgs(const char* message) {
  if (code_ != TCL_OK) return code_;
  Error(message);
  Tcl_SetErrorCode(interp_, "TCL", "WRONGARGS", static_cast<char*>(nullptr));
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

int CvTclBase::ResizeView(c4_View& view, int64_t size) {
  if (code_ != TCL_OK) return code_;
  if (size > c4_View::kMaxRows) return Error(cv_message::kSizeTooLarge);
  int before = view.GetSize();
  try {
    view.SetSize(static_cast<int>(size));
  } catch (const std::bad_alloc&) {
    // Not a size past the limits: the command ends as out of memory.
    view.SetSize(before);
    throw;
  } catch (const std::length_error&) {
    view.SetSize(before);
    return Error(cv_message::kSizeTooLarge);
  }
  return code_;
}

int CvTclBase::InsertRows(c4_View& view, int row, const c4_RowRef& source, int64_t count) {
  if (code_ != TCL_OK) return code_;
  int before = view.GetSize();
  if (count > c4_View::kMaxRows - int64_t{before}) return Error(cv_message::kSizeTooLarge);
  try {
    view.InsertAt(row, source, static_cast<int>(count));
  } catch (const std::bad_alloc&) {
    if (view.GetSize() > before) view.RemoveAt(row, view.GetSize() - before);
    throw;  // out of memory, as the command ends
  } catch (const std::length_error&) {
    if (view.GetSize() > before) view.RemoveAt(row, view.GetSize() - before);
    return Error(cv_message::kSizeTooLarge);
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
  Tcl_SetObjResult(interp_, FailedText(operation, method, cv_message::kSizeTooLarge.text));
  Tcl_SetObjErrorCode(interp_, Tcl_NewStringObj(cv_message::kSizeTooLarge.code, -1));
  return code_;
}

int CvTclBase::OutOfMemory(const char* operation, const char* method) {
  // The command's own error, if any, is replaced: this one ended it.
  code_ = TCL_ERROR;
  Tcl_SetObjResult(interp_, FailedText(operation, method, cv_message::kOutOfMemory.text));
  Tcl_SetObjErrorCode(interp_, Tcl_NewStringObj(cv_message::kOutOfMemory.code, -1));
  return code_;
}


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
      else if (row >= size && resolved->IsRoot()) Error(cv_message::kRootRows);
      else if (code_ == TCL_OK && row >= size) ResizeView(view, int64_t{row} + 1);
      break;
  }
  return view;
}
