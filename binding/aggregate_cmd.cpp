// cv::aggregate: count, sum, min, max or average of one property over the
// rows of a view that a select's criteria pick, computed in C: no script
// value is made per row.
#include <tcl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "dispatch.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "select_cmd.h"
#include "values.h"
#include "view_object.h"

namespace {

const char* const kFunctions[] = {"count", "sum", "min", "max", "average", nullptr};
enum { kCountRows, kSum, kMin, kMax, kAverage };

// Reads one property's values by row, straight from the column of a stored
// table, else through the view's sequence (which derived views override).
class CvColumnReader {
 public:
  CvColumnReader(const c4_View& view, const c4_Property& prop)
      : seq_(view.Sequence()), prop_(prop) {
    if (seq_->IsStoredTable()) {
      direct_ = true;
      int column = seq_->PropIndex(prop.Id());
      if (column >= 0) handler_ = &seq_->HandlerAt(column);
    }
  }

  // The row's value as stored; empty for a property the view lacks (the
  // type's default).
  void Get(int row, c4_Bytes& buf) {
    if (direct_) {
      if (handler_ != nullptr)
        handler_->GetBytes(row, buf);
      else
        buf = c4_Bytes();
    } else if (!seq_->Get(row, prop_.Id(), buf)) {
      buf = c4_Bytes();
    }
  }

  // Numeric values by type letter; a value of another size reads as 0.
  int64_t Integer(int row) {
    Get(row, buf_);
    if (prop_.Type() == 'I' && buf_.Size() == sizeof(int32_t)) {
      int32_t v;
      std::memcpy(&v, buf_.Contents(), sizeof v);
      return v;
    }
    int64_t v = 0;
    if (buf_.Size() == sizeof v) std::memcpy(&v, buf_.Contents(), sizeof v);
    return v;
  }
  double Real(int row) {
    Get(row, buf_);
    if (prop_.Type() == 'F') {
      float v = 0;
      if (buf_.Size() == sizeof v) std::memcpy(&v, buf_.Contents(), sizeof v);
      return v;
    }
    double v = 0;
    if (buf_.Size() == sizeof v) std::memcpy(&v, buf_.Contents(), sizeof v);
    return v;
  }

 private:
  c4_Sequence* seq_;
  c4_Property prop_;
  bool direct_ = false;
  c4_Handler* handler_ = nullptr;
  c4_Bytes buf_;
};

}  // namespace

int CvTcl::AggregateCmd() {
  c4_View view = WordView(objv_[1]);
  int function = ToIndex(objv_[2], kFunctions, "function");
  if (function < 0) return code_;
  // The view's own column decides the type; a name the view lacks reads as
  // the default of the given type on every row.
  c4_Property prop = PropertyOf(objv_[3], view);
  int column = view.FindProperty(prop.Id());
  if (column >= 0) prop = view.NthProperty(column);
  char type = prop.Type();
  bool integer = type == 'I' || type == 'L';
  bool numeric = integer || type == 'F' || type == 'D';
  if (type == 0 || std::strchr("SILFDBV", type) == nullptr)
    return Error(cv_message::kUnsupportedType);
  if ((function == kSum || function == kAverage) && !numeric)
    return Error(cv_message::kAggregateNumeric);
  if ((function == kMin || function == kMax) && type == 'V')
    return Error(cv_message::kAggregateSubview);

  CvSelectQuery query(*this, view);
  if (query.Parse(objv_ + 4, objc_ - 4) != TCL_OK) return code_;
  // Every row needs no list of them.
  bool whole = query.WholeView();
  std::vector<int> rows;
  if (!whole && query.Collect(rows) != TCL_OK) return code_;
  int64_t n = whole ? view.GetSize() : static_cast<int64_t>(rows.size());
  auto rowAt = [&](int64_t k) {
    return whole ? static_cast<int>(k) : rows[static_cast<size_t>(k)];
  };

  if (function == kCountRows) return SetResultValue(Tcl_NewWideIntObj(n));
  if (n == 0) {
    // No rows have no minimum, maximum or average; their sum is 0.
    if (function != kSum) return SetResultValue(Tcl_NewObj());
    return SetResultValue(integer ? Tcl_NewWideIntObj(0) : Tcl_NewDoubleObj(0.0));
  }

  CvColumnReader reader(view, prop);
  if (function == kSum || function == kAverage) {
    if (integer) {
      // 128 bits hold the sum of any number of 64-bit values a view has.
      __int128 sum = 0;
      for (int64_t k = 0; k < n; ++k) sum += reader.Integer(rowAt(k));
      if (function == kAverage)
        return SetResultValue(Tcl_NewDoubleObj(static_cast<double>(sum) / static_cast<double>(n)));
      if (sum > INT64_MAX || sum < INT64_MIN) return Error(cv_message::kIntegerOverflow);
      return SetResultValue(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(sum)));
    }
    double sum = 0;
    for (int64_t k = 0; k < n; ++k) sum += reader.Real(rowAt(k));
    return SetResultValue(
        Tcl_NewDoubleObj(function == kAverage ? sum / static_cast<double>(n) : sum));
  }

  // min and max: the first row holding the extreme value is read as
  // cv::get reads it.
  bool wantMin = function == kMin;
  int best = rowAt(0);
  if (integer) {
    int64_t extreme = reader.Integer(best);
    for (int64_t k = 1; k < n; ++k) {
      int row = rowAt(k);
      int64_t v = reader.Integer(row);
      if (wantMin ? v < extreme : v > extreme) {
        extreme = v;
        best = row;
      }
    }
  } else if (numeric) {
    // A NaN never wins over a number, as no comparison with it holds.
    double extreme = reader.Real(best);
    for (int64_t k = 1; k < n; ++k) {
      int row = rowAt(k);
      double v = reader.Real(row);
      if (std::isnan(extreme) || (wantMin ? v < extreme : v > extreme)) {
        extreme = v;
        best = row;
      }
    }
  } else {
    // Strings and bytes compare as the engine orders them.
    c4_Bytes held, current;
    reader.Get(best, current);
    held = c4_Bytes(current.Contents(), current.Size(), true);
    for (int64_t k = 1; k < n; ++k) {
      int row = rowAt(k);
      reader.Get(row, current);
      int c = c4_Handler::CompareValues(type, current, held);
      if (wantMin ? c < 0 : c > 0) {
        held = c4_Bytes(current.Contents(), current.Size(), true);
        best = row;
      }
    }
  }
  Tcl_Obj* value = ReadValue(c4_Cursor(view.Sequence(), best), prop);
  if (value == nullptr) return Error(cv_message::kUnsupportedType);
  return SetResultValue(value);
}
