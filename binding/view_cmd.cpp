// cv::view: layouts, sizes, properties, searches and view objects.
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "core/field.h"
#include "core/handler.h"
#include "core/row.h"
#include "dispatch.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "view_object.h"
#include "views/view_ops.h"
#include "workspace.h"

namespace {

// The colon keeps a type suffix attached to its name, and bytes from 128 up keep UTF-8 names
// whole. Commas, brackets and the final NUL end a name.
bool IsNameChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '%' || c == ':' || c >= 128;
}

// The layout list of a structure description: names keep their ":T"
// except strings; "a[...]" becomes the two-element list {a {...}}.
std::string DescriptionToLayout(const char* description) {
  // One pass copies names and turns the delimiters into list syntax. For "a[b:S,c:I]" the steps
  // append "{a {", then "b ", then "c:I}}", which gives "{a {b c:I}}".
  std::string out;
  const char* p = description;
  for (;;) {
    const char* start = p;
    while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
    std::string name(start, p - start);
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, ":S") == 0)
      name.resize(name.size() - 2);
    char c = *p;
    if (c == '[') {
      out += '{';
      out += name;
      out += " {";
    } else {
      out += name;
      if (c == ',') out += ' ';
      else if (c == ']') out += "}}";
    }
    // The end is tested after the name has been written, so a last name with no delimiter behind
    // it is kept.
    if (c == 0) break;
    ++p;
  }
  return out;
}

const char* const kViewOptions[] = {
    "layout", "delete", "size", "properties", "locate", "restrict", "open", "new", "info", nullptr,
};
// The values are positions in kViewOptions, as returned by ToIndex, so both lists must keep the
// same order.
enum { kLayout, kViewDelete, kSize, kProperties, kLocate, kRestrict, kViewOpen, kNew, kInfo };

}  // namespace

// --- cv::view ------------------------------------------------------------

int CvTcl::ViewCmd() {
  int option = ToIndex(objv_[1], kViewOptions, "option");
  if (option < 0) return code_;
  if (option == kViewOpen || option == kNew) {
    int low = option == kNew ? 2 : 3;
    if (objc_ < low || objc_ > low + 1) return WrongArgs("wrong number of args");
    c4_View view;
    bool root = false;
    if (option == kViewOpen) {
      CvResolvedPath* path = nullptr;
      int row = 0;
      CvGetCursor(interp_, objv_[2], &path, &row);
      view = path->View();
      root = path->IsRoot();
    }
    const char* name = objc_ > low ? Tcl_GetString(objv_[low]) : nullptr;
    return SetResultValue(CvView::Create(interp_, workspace_, view, name, root));
  }
  if (objc_ < 3) {
    message_ = std::string("wrong # args: should be \"cv::view ") + kViewOptions[option] +
               " view ?arg?\"";
    return WrongArgs(message_.c_str());
  }
  switch (option) {
    case kLayout:
      return objc_ == 3 ? ViewLayout() : ViewDefine(false);
    case kViewDelete:
      return ViewDefine(true);
    case kSize: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      CvGetCursor(interp_, objv_[2], &path, &row);
      c4_View view = path->View();
      if (objc_ > 3) {
        int size = ToInt(objv_[3]);
        if (code_ != TCL_OK) return code_;
        if (size < 0) return Error(cv_message::kSizeNegative);
        if (path->MissesRow()) return Error(cv_message::kIndexOutOfRange);
        if (path->IsRoot() && size != view.GetSize()) return Error(cv_message::kRootRows);
        if (size < view.GetSize()) workspace_->MarkSubpathsStale(path);
        if (ResizeView(view, size) != TCL_OK) return code_;
      }
      return SetResultValue(Tcl_NewIntObj(view.GetSize()));
    }
    case kProperties:
    case kInfo: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      CvGetCursor(interp_, objv_[2], &path, &row);
      return SetResultValue(PropertyWords(path->View()));
    }
    case kLocate:
      return ViewLocate();
    default:
      return ViewRestrict();
  }
}

int CvTcl::ViewLayout() {
  const char* p = Tcl_GetString(objv_[2]);
  // The word holds a storage tag followed by a view name, and the two are read off in that order.
  std::string tag, name;
  p = CvReadToken(p, &tag);
  CvWorkspace::Item* item = workspace_->LookupItem(tag);
  if (item == nullptr) return Error(cv_message::kNoStorage);
  CvReadToken(p, &name);
  const char* description = item->storage.Description(name.c_str());
  if (description == nullptr) return Error(cv_message::kNoView);
  std::string layout = DescriptionToLayout(description);
  return SetResultValue(NewText(layout.c_str(), static_cast<int>(layout.size())));
}

// Appends the bracketed field list of a layout list (nothing for an empty
// list) to description; depth counts the lists around it.  A layout deeper
// than the engine keeps is refused, before recursion could exhaust the stack.
int CvTcl::LayoutToDescription(Tcl_Obj* layout, std::string& description, int depth) {
  if (depth > c4_Field::kMaxNesting) return Error(cv_message::kLayoutTooDeep);
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (code_ == TCL_OK && Tcl_ListObjGetElements(interp_, layout, &count, &elements) != TCL_OK)
    return Error(nullptr, TCL_ERROR);
  if (code_ != TCL_OK || count == 0) return code_;
  description += '[';
  for (int i = 0; i < count && code_ == TCL_OK; ++i) {
    if (i > 0) description += ',';
    int words = 0;
    Tcl_Obj** parts = nullptr;
    if (Tcl_ListObjGetElements(interp_, elements[i], &words, &parts) != TCL_OK)
      return Error(nullptr, TCL_ERROR);
    if (words > 0) description += Tcl_GetString(parts[0]);
    if (words > 1) LayoutToDescription(parts[1], description, depth + 1);
  }
  description += ']';
  return code_;
}

int CvTcl::ViewDefine(bool remove) {
  const char* p = Tcl_GetString(objv_[2]);
  std::string tag, name;
  p = CvReadToken(p, &tag);
  CvWorkspace::Item* item = workspace_->LookupItem(tag);
  if (item == nullptr) return Error(cv_message::kNoStorage);
  p = CvReadToken(p, &name);
  if (name.empty() || *p != 0) return Error(cv_message::kBadViewName);
  std::string description = name;
  if (remove) {
    if (item->storage.FindPropIndexByName(name.c_str()) < 0)
      return Error(cv_message::kNoView);
  } else if (LayoutToDescription(objv_[3], description, 0) != TCL_OK) {
    return code_;
  } else if (!c4_Field::WithinDepth(description.c_str() + name.size())) {
    return Error(cv_message::kLayoutTooDeep);  // brackets inside the names nest too deep
  }
  item->storage.ViewAs(description.c_str());
  item->ResetPaths();
  return SetResultValue(objv_[2]);
}

int CvTcl::ViewLocate() {
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, objv_[2], &path, &row);
  c4_View view = path->View();
  int first = 3;
  bool force = objc_ > 3 && std::strcmp(Tcl_GetString(objv_[3]), "-force") == 0;
  if (force) ++first;
  if (first >= objc_) return Error(cv_message::kNoKey);
  c4_Row key;
  int keys = objc_ - first;
  if (keys > view.NumProperties()) keys = view.NumProperties();
  for (int i = 0; i < keys && code_ == TCL_OK; ++i) {
    int code = WriteValue(interp_, &key, view.NthProperty(i), objv_[first + i]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  if (code_ != TCL_OK) return code_;
  int position = 0;
  if (view.Locate(key, &position) == 0) {
    if (!force) return Error(cv_message::kKeyNotFound);
    if (path->IsRoot()) return Error(cv_message::kRootRows);
    view.InsertAt(position, key);
    workspace_->MarkSubpathsStale(path);
  }
  return SetResultValue(Tcl_NewIntObj(position));
}

int CvTcl::ViewRestrict() {
  if (objc_ < 6) return WrongArgs("too few args");
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, objv_[2], &path, &row);
  c4_View view = path->View();
  CvGetCursor(interp_, objv_[3], &path, &row);
  c4_View map = path->View();
  int keyCount = ToInt(objv_[4]);
  if (code_ != TCL_OK) return code_;
  c4_View hashed = c4_Hash(view, map, keyCount);
  c4_Row key;
  int keys = objc_ - 5;
  if (keys > hashed.NumProperties()) keys = hashed.NumProperties();
  for (int i = 0; i < keys && code_ == TCL_OK; ++i) {
    int code = WriteValue(interp_, &key, hashed.NthProperty(i), objv_[5 + i]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  if (code_ != TCL_OK) return code_;
  int first = 0;
  int count = hashed.GetSize();
  bool candidates = hashed.RestrictSearch(key, first, count) == 0;
  Tcl_Obj* list = Tcl_NewObj();
  SetResultValue(list);
  AppendValue(list, Tcl_NewIntObj(candidates ? 1 : 0));
  AppendValue(list, Tcl_NewIntObj(first));
  AppendValue(list, Tcl_NewIntObj(count));
  return code_;
}
