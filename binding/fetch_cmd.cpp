// cv::foreach and cv::fetch: the values of many rows in one command.
//
// Reading a table row by row with cv::loop and cv::get costs one script
// command per value; these two read a range of rows and a list of
// properties in one go, converting values as cv::get does.
#include <tcl.h>

#include <cstdint>
#include <vector>

#include "dispatch.h"
#include "lock.h"
#include "messages.h"
#include "obj_ref.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "view_object.h"

// The rows i = first, first + step, ... before limit that a bulk command
// visits, with limit cut to the view (a view ends where its rows end, the
// default limit), as 64-bit numbers so no step can overflow them.
struct CvRowRange {
  int64_t first = 0;
  int64_t limit = 0;
  int64_t step = 1;

  bool Contains(int64_t i) const { return step > 0 ? i < limit : i > limit; }
  // Number of rows visited.
  int64_t Count() const {
    if (!Contains(first)) return 0;
    // |limit - first| <= 2^63 + 2^31: unsigned arithmetic holds it.
    uint64_t span = step > 0 ? static_cast<uint64_t>(limit) - static_cast<uint64_t>(first)
                             : static_cast<uint64_t>(first) - static_cast<uint64_t>(limit);
    uint64_t stride = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
    return static_cast<int64_t>((span - 1) / stride + 1);
  }
  // The row after i, false when there is none (the sum overflows).
  bool Next(int64_t& i) const { return !__builtin_add_overflow(i, step, &i); }
};

// Reads the view of the path word, the properties of the props word (none:
// every property but subviews, as cv::get lists a row) and the range words
// (first, limit and step as integer expressions, as cv::loop takes them).
int CvTcl::BulkSetUp(Tcl_Obj* pathWord, Tcl_Obj* propsWord, Tcl_Obj* const* bounds,
                     int boundCount, c4_View& view, std::vector<c4_Property>& props,
                     CvRowRange& range) {
  // The expressions first: they may run commands that change the view, so
  // everything about the view is taken after them.
  int64_t given[3] = {0, 0, 1};
  for (int k = 0; k < boundCount && code_ == TCL_OK; ++k) {
    long v = 0;
    code_ = Tcl_ExprLongObj(interp_, bounds[k], &v);
    given[k] = v;
  }
  if (code_ != TCL_OK) return code_;
  if (boundCount > 2 && given[2] == 0) return Error(cv_message::kIncrementZero);

  // A view object stands for its own view; any other word is a path.
  if (!CvView::Named(interp_, pathWord, &view)) {
    CvResolvedPath* path = nullptr;
    int row = 0;
    CvGetCursor(interp_, pathWord, &path, &row);
    view = path->View();
    if (path->MissesRow()) return Error(cv_message::kIndexOutOfRange);
  }
  props.clear();
  if (propsWord != nullptr) {
    int count = 0;
    Tcl_Obj** words = nullptr;
    if (Tcl_ListObjGetElements(interp_, propsWord, &count, &words) != TCL_OK)
      return Error(nullptr, TCL_ERROR);
    for (int k = 0; k < count; ++k) props.push_back(PropertyOf(words[k], view));
  }
  if (props.empty()) {
    c4_Sequence* seq = view.Sequence();
    for (int k = 0; k < view.NumProperties(); ++k) {
      const c4_Property& prop = seq->HandlerAt(k).Property();
      if (prop.Type() != 'V') props.push_back(prop);
    }
  }
  for (const c4_Property& prop : props) {
    switch (prop.Type()) {
      case 'S': case 'I': case 'L': case 'F': case 'D': case 'B': case 'V': break;
      default: return Error(cv_message::kUnsupportedType);
    }
  }

  int64_t size = view.GetSize();
  range.first = boundCount > 0 ? given[0] : 0;
  range.limit = boundCount > 1 ? given[1] : size;
  range.step = given[2];
  if (range.step > 0 && range.limit > size) range.limit = size;
  if (range.step < 0 && range.limit < -1) range.limit = -1;
  // The limit only bounds the range; its first row must exist.
  if (range.Contains(range.first) && (range.first < 0 || range.first >= size))
    return Error(cv_message::kIndexOutOfRange);
  return TCL_OK;
}

int CvTcl::FetchCmd() {
  c4_View view;
  std::vector<c4_Property> props;
  CvRowRange range;
  Tcl_Obj* propsWord = objc_ > 2 ? objv_[2] : nullptr;
  if (BulkSetUp(objv_[1], propsWord, objv_ + 3, objc_ - 3, view, props, range) != TCL_OK)
    return code_;
  int64_t rows = range.Count();
  int64_t total = rows * static_cast<int64_t>(props.size());
  if (total > INT32_MAX / static_cast<int64_t>(sizeof(Tcl_Obj*)))
    return Error("max length of a Tcl list exceeded");

  // Property by property: a column is read in one sweep, which keeps its
  // lookup and its bytes at hand.
  std::vector<Tcl_Obj*> values(static_cast<size_t>(total));
  c4_Sequence* seq = view.Sequence();
  size_t width = props.size();
  for (size_t k = 0; k < width; ++k) {
    int64_t i = range.first;
    for (int64_t n = 0; n < rows; ++n) {
      c4_Cursor cursor(seq, static_cast<int>(i));
      values[static_cast<size_t>(n) * width + k] = ReadValue(cursor, props[k]);
      range.Next(i);
    }
  }
  return SetResultValue(Tcl_NewListObj(static_cast<int>(values.size()), values.data()));
}

int CvTcl::ForeachCmd() {
  Tcl_Obj* pathWord = objv_[1];
  Tcl_Obj* body = objv_[objc_ - 1];
  c4_View view;
  std::vector<c4_Property> props;
  CvRowRange range;
  if (BulkSetUp(pathWord, objv_[2], objv_ + 3, objc_ - 4, view, props, range) != TCL_OK)
    return code_;
  // One variable per property, named as the property.
  std::vector<TclObjRef> names;
  names.reserve(props.size());
  for (const c4_Property& prop : props) names.emplace_back(NewText(prop.Name()));
  // The words stay alive while the body runs, whatever it does to the
  // caller's argument list.
  TclObjRef pathRef(pathWord);
  TclObjRef bodyRef(body);

  // The body may change the structure (the path is then stale) or remove
  // rows: a stale path is resolved again, and the loop ends where the
  // view's rows end.  The path is held so that it stays to be asked.  A
  // view object's view stays what it is.
  CvResolvedPath* path = nullptr;
  c4_View named;
  int row = 0;
  if (!CvView::Named(interp_, pathWord, &named)) {
    CvGetCursor(interp_, pathWord, &path, &row);
    path->AddRef();
  }
  // A storage closed by the body leaves its paths naming a temporary row
  // instead: the walk ends there.
  bool temporary = path != nullptr && path->TempSlot() != 0;
  int code = TCL_OK;
  for (int64_t i = range.first; range.Contains(i); ) {
    if (path != nullptr && path->IsStale()) {
      path->Release();
      CvGetCursor(interp_, pathWord, &path, &row);
      path->AddRef();
      if (path->MissesRow() || (!temporary && path->TempSlot() != 0)) break;
      view = path->View();
    }
    if (i >= view.GetSize()) break;
    c4_Cursor cursor(view.Sequence(), static_cast<int>(i));
    for (size_t k = 0; k < props.size() && code_ == TCL_OK; ++k) {
      Tcl_Obj* value = ReadValue(cursor, props[k]);
      if (Tcl_ObjSetVar2(interp_, names[k].get(), nullptr, value, TCL_LEAVE_ERR_MSG) == nullptr)
        Error(nullptr, TCL_ERROR);
    }
    if (code_ != TCL_OK) break;
    if (!RunLoopBody(interp_, body, "cv::foreach", &code) || !range.Next(i)) break;
  }
  if (path != nullptr) path->Release();
  if (code_ != TCL_OK) return code_;
  if (code != TCL_OK) return code;
  Tcl_ResetResult(interp_);
  return TCL_OK;
}
