// cv::get and cv::set: the values of one row.
#include <cctype>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/column.h"
#include "core/field.h"
#include "core/handler.h"
#include "core/row.h"
#include "dispatch.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "view_object.h"
#include "workspace.h"

namespace {

// Whether word is a unique abbreviation of "-size" (the lookup of a
// one-word table, done by hand so that property words keep their cache).
bool IsSizeOption(Tcl_Obj* word) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(word, &length);
  return length > 0 && length <= 5 && std::strncmp(text, "-size", length) == 0;
}

}  // namespace

// --- cv::get -------------------------------------------------------------

int CvTcl::GetCmd() { return GetValues(objv_[1], 2); }

int CvTcl::GetValues(Tcl_Obj* cursor, int first) {
  int row = 0;
  c4_View view = CursorRow(cursor, kExistingRow, &row);
  if (code_ != TCL_OK) return code_;
  bool sizes = false;
  if (first < objc_ && IsSizeOption(objv_[first])) {
    sizes = true;
    ++first;
  }
  c4_Sequence* seq = view.Sequence();
  auto valueOf = [&](const c4_Property& prop) -> Tcl_Obj* {
    if (sizes) return Tcl_NewIntObj(seq->ItemSize(row, prop.Id()));
    Tcl_Obj* value = ReadValue(c4_Cursor(seq, row), prop);
    if (value == nullptr) Error(cv_message::kUnsupportedType);
    return value;
  };
  return ReportValues(view, objv_ + first, objc_ - first, valueOf,
                      [this](const c4_Property& prop) { return PropertyName(prop); });
}

// --- cv::set -------------------------------------------------------------

int CvTcl::StoreValues(const c4_View& view, int row, Tcl_Obj* const* words, int count) {
  c4_Cursor cursor(view.Sequence(), row);
  for (int i = 0; i + 1 < count && code_ == TCL_OK; i += 2) {
    c4_Property prop = PropertyOf(words[i], view);
    try {
      int code = WriteValue(interp_, cursor, prop, words[i + 1]);
      if (code != TCL_OK) Error(nullptr, code);
    } catch (const std::length_error&) {
      // One value longer than a column holds (it would be a memo of its
      // own) says so; else the property's column as a whole is full.
      if (!ValueTooLong(prop, words[i + 1])) throw;
      code_ = TCL_OK;
      Tcl_Obj* text = Tcl_NewStringObj(Name(), -1);
      Tcl_AppendStringsToObj(text, " failed: ", cv_message::kValueTooLong.text,
                             static_cast<char*>(nullptr));
      Tcl_SetObjResult(interp_, text);
      Tcl_SetObjErrorCode(interp_, Tcl_NewStringObj(cv_message::kValueTooLong.code, -1));
      code_ = TCL_ERROR;
    }
  }
  return code_;
}

bool CvTcl::ValueTooLong(const c4_Property& prop, Tcl_Obj* value) {
  int length = 0;
  if (prop.Type() == 'B' || prop.Type() == 'M')
    Tcl_GetByteArrayFromObj(value, &length);
  else
    Tcl_GetStringFromObj(value, &length);
  return length >= c4_Column::kMaxSize;  // strings take a terminating zero
}

int CvTcl::SetCmd() {
  if (objc_ <= 3) return GetValues(objv_[1], 2);
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, objv_[1], &path, &row);
  int before = path->View().GetSize();
  c4_View view = CursorRow(objv_[1], kGrow, &row);
  if (code_ != TCL_OK) return code_;
  if (StoreValues(view, row, objv_ + 2, objc_ - 2) != TCL_OK) {
    // Undo the growth this command caused; values already stored stay.
    if (view.GetSize() > before) view.SetSize(before);
    return code_;
  }
  return SetResultValue(objv_[1]);
}
