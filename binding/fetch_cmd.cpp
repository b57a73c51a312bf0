// cv::foreach and cv::fetch: the values of many rows in one command.
//
// Reading a table row by row with cv::loop and cv::get costs one script
// command per value; these two read a range of rows and a list of
// properties in one go, converting values as cv::get does.
#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "binding_mutex.h"
#include "dispatch.h"
#include "messages.h"
#include "obj_ref.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "var_slot.h"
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
  bool missesRow = false;
  view = WordView(pathWord, &missesRow);
  if (missesRow) return Error(cv_message::kIndexOutOfRange);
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

namespace {

// Bytes the script values of a fetch will take beyond their list: one
// object per value, and for strings and bytes their text, judged from an
// even sample of the rows (with room to spare).  Tcl's allocator ends the
// process when a value cannot be made, so a fetch that would not fit must
// be refused before the first value is made.
uint64_t ValueBytes(c4_Sequence* seq, const std::vector<c4_Property>& props,
                    const CvRowRange& range, int64_t rows) {
  // A Tcl_Obj; texts in blocks of the next power of two above the text,
  // its NUL and the allocator's header (an empty text takes none).
  constexpr uint64_t kObject = sizeof(Tcl_Obj);
  constexpr uint64_t kTextHeader = 17;
  constexpr int64_t kSamples = 1024;
  uint64_t total = 0;
  for (const c4_Property& prop : props) {
    uint64_t each = kObject;
    if (prop.Type() == 'S' || prop.Type() == 'B') {
      int64_t taken = rows < kSamples ? rows : kSamples;
      uint64_t text = 0;
      c4_Bytes buf;
      for (int64_t k = 0; k < taken; ++k) {
        int64_t i = range.first + (rows / taken) * k * range.step;
        if (!seq->Get(static_cast<int>(i), prop.Id(), buf)) buf = c4_Bytes();
        if (buf.Size() <= 1) continue;
        uint64_t block = 16;
        while (block < buf.Size() + kTextHeader) block *= 2;
        text += block;
      }
      // A sample may miss the longest values: half as much again.
      if (taken > 0) each += text / static_cast<uint64_t>(taken) * 3 / 2;
    }
    total += each * static_cast<uint64_t>(rows);
  }
  return total;
}

// Whether size bytes can be had now: taken and given back at once (never
// touched, so no page is used).
bool Available(uint64_t size) {
  if (size > SIZE_MAX / 2) return false;
  void* block = std::malloc(static_cast<size_t>(size));
  std::free(block);
  return block != nullptr;
}

}  // namespace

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
    return Error(cv_message::kListTooLong);

  // Room for everything is checked first: the values' array here, the
  // list's array (as large) and the values themselves, whose allocator
  // cannot fail softly.
  std::vector<Tcl_Obj*> values;
  values.reserve(static_cast<size_t>(total));
  c4_Sequence* seq = view.Sequence();
  // Small fetches need no probe (nor the sample of their texts).
  constexpr uint64_t kProbeFrom = uint64_t{64} << 20;
  uint64_t needed = static_cast<uint64_t>(total) * (sizeof(Tcl_Obj*) + sizeof(Tcl_Obj));
  if (needed >= kProbeFrom / 4) {
    needed = static_cast<uint64_t>(total) * sizeof(Tcl_Obj*) + ValueBytes(seq, props, range, rows);
    if (needed >= kProbeFrom && !Available(needed)) return OutOfMemory("cv::fetch");
  }

  // Property by property: a column is read in one sweep, which keeps its
  // lookup and its bytes at hand.
  values.resize(static_cast<size_t>(total));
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
  // One variable per property, named as the property, looked up once.
  std::vector<CvVarSlot> vars;
  vars.reserve(props.size());
  for (const c4_Property& prop : props) vars.emplace_back(NewText(prop.Name()));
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
  // instead: the walk ends there.  Closing orphans the paths into it, and
  // the walk ends too when the body opens another storage under the name
  // at once.
  bool temporary = path != nullptr && path->TempSlot() != 0;
  bool owned = path != nullptr && path->Owner() != nullptr;
  int code = TCL_OK;
  for (int64_t i = range.first; range.Contains(i); ) {
    if (path != nullptr && path->IsStale()) {
      if (owned && path->Owner() == nullptr) break;
      path->Release();
      CvGetCursor(interp_, pathWord, &path, &row);
      path->AddRef();
      if (path->MissesRow() || (!temporary && path->TempSlot() != 0)) break;
      owned = path->Owner() != nullptr;
      view = path->View();
    }
    if (i >= view.GetSize()) break;
    c4_Cursor cursor(view.Sequence(), static_cast<int>(i));
    for (size_t k = 0; k < props.size() && code_ == TCL_OK; ++k) {
      if (!vars[k].Set(interp_, ReadValue(cursor, props[k]))) Error(nullptr, TCL_ERROR);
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
