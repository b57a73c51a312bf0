// CvSelectQuery and cv::select.
#include "select_cmd.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "binding_mutex.h"
#include "core/bytes.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/value_ref.h"
#include "dispatch.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "view_object.h"
#include "views/remap_viewer.h"
#include "views/view_ops.h"

namespace {

// Whether pattern starts a word of value: at the start of the value, or at
// a later position after a character that is not a letter or digit,
// ignoring letter case.
bool KeywordMatch(const char* value, int length, const char* pattern, int n) {
  // An empty pattern matches any value, and leaving here keeps the first-character test below
  // meaningful. The pattern "key" is found in "Big key-ring" and "KEYS" but not in "monkey", where
  // a letter precedes it.
  if (n == 0) return true;
  unsigned char lead = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(pattern[0])));
  for (int pos = 0; pos + n <= length; ++pos) {
    if (pos > 0) {
      unsigned char c = static_cast<unsigned char>(value[pos]);
      // Compares one character first to avoid the full comparison at most positions; the start of
      // the value skips both tests because it begins a word anyway.
      if (std::tolower(c) != lead) continue;
      if (std::isalnum(static_cast<unsigned char>(value[pos - 1]))) continue;
    }
    if (strncasecmp(value + pos, pattern, n) == 0) return true;
  }
  return false;
}

}  // namespace

const char* const CvSelectQuery::kOptionNames[] = {
    "-min", "-max", "-exact", "-glob", "-regexp", "-keyword",
    "-first", "-count", "-sort", "-rsort", "-globnc", nullptr,
};

// base is where errors are recorded, and the other methods consult its Code() to stop early.
CvSelectQuery::CvSelectQuery(CvTclBase& base, const c4_View& view)
    : base_(base), interp_(base.Interp()), view_(view) {}

// Collects the named properties in a view that serves purely as a property list. It comes back
// empty after an error, which Parse takes as nothing to add before its loop ends on the recorded
// code.
c4_View CvSelectQuery::Properties(Tcl_Obj* words) {
  c4_View props;
  int count = 0;
  Tcl_Obj** names = nullptr;
  if (base_.Code() != TCL_OK) return props;
  if (Tcl_ListObjGetElements(interp_, words, &count, &names) != TCL_OK) {
    base_.Error(nullptr, TCL_ERROR);
    return props;
  }
  for (int i = 0; i < count; ++i) props.AddProperty(PropertyOf(names[i], view_));
  return props;
}

int CvSelectQuery::Parse(Tcl_Obj* const* words, int count) {
  int i = 0;
  while (count - i >= 2 && base_.Code() == TCL_OK) {
    int kind = -1;
    if (Tcl_GetString(words[i])[0] == '-') {
      kind = base_.ToIndex(words[i], kOptionNames, "option");
      if (kind < 0) break;
    }
    switch (kind) {
      case kFirst:
      case kCount: {
        int value = base_.ToInt(words[i + 1]);
        (kind == kFirst ? first_ : count_) = value;
        i += 2;
        continue;
      }
      case kSort:
      case kRsort: {
        c4_View props = Properties(words[i + 1]);
        for (int k = 0; k < props.NumProperties(); ++k) {
          sortProps_.AddProperty(props.NthProperty(k));
          if (kind == kRsort) reverseProps_.AddProperty(props.NthProperty(k));
        }
        i += 2;
        continue;
      }
      default:
        break;
    }
    Tcl_Obj* propWords = words[i];
    Tcl_Obj* value = words[i + 1];
    if (kind >= 0) {
      if (count - i < 3) return base_.WrongArgs("not enough arguments");
      propWords = words[i + 1];
      value = words[i + 2];
      ++i;
    }
    i += 2;
    c4_View props = Properties(propWords);
    if (props.NumProperties() == 0) continue;  // nothing to test
    conditions_.push_back(
        std::unique_ptr<Condition>(new Condition{kind, props, TclObjRef(value), {}}));
  }
  return base_.Code();
}

void CvSelectQuery::PrepareCriteria() {
  c4_Sequence* seq = view_.Sequence();
  // Nothing changes the view's columns while it is scanned.
  bool stored = seq->IsStoredTable();
  for (auto& condition : conditions_) {
    if (condition->kind >= 0 && condition->kind != kMin && condition->kind != kMax) continue;
    condition->criteria.clear();
    for (int k = 0; k < condition->props.NumProperties(); ++k) {
      // The view's own column decides how its values compare; a property
      // the view lacks reads as the default of the given type.
      c4_Property prop = condition->props.NthProperty(k);
      int column = view_.FindProperty(prop.Id());
      c4_Property actual = column >= 0 ? view_.NthProperty(column) : prop;
      Criterion criterion{actual, c4_Bytes(), true, stored, nullptr};
      if (stored && (column = seq->PropIndex(actual.Id())) >= 0)
        criterion.handler = &seq->HandlerAt(column);
      c4_Row scratch;
      if (WriteValue(interp_, &scratch, actual, condition->value.get()) != TCL_OK) {
        Tcl_ResetResult(interp_);
        criterion.converts = false;
      } else {
        c4_Bytes stored;
        c4_ValueRef(&scratch, actual).GetData(stored);
        criterion.wanted = c4_Bytes(stored.Contents(), stored.Size(), true);
      }
      condition->criteria.push_back(std::move(criterion));
    }
  }
}

// The sign tells how the row's value compares with the wanted one: positive when it is greater, so
// kMin accepts zero and above and kMax zero and below.
int CvSelectQuery::CompareValue(const Criterion& criterion, int row) {
  c4_Bytes mine;
  if (criterion.direct) {
    if (criterion.handler != nullptr) criterion.handler->GetBytes(row, mine);
  } else if (!view_.Sequence()->Get(row, criterion.prop.Id(), mine)) {
    mine = c4_Bytes();
  }
  return c4_Handler::CompareValues(criterion.prop.Type(), mine, criterion.wanted);
}

bool CvSelectQuery::TestString(int kind, const c4_Property& prop, int row, Tcl_Obj* pattern) {
  TclObjRef value(ReadValue(c4_Cursor(view_.Sequence(), row), prop));
  // A value that cannot be read fails the test without recording an error.
  if (value.get() == nullptr) return false;
  int length = 0;
  const char* text = Tcl_GetStringFromObj(value.get(), &length);
  int patternLength = 0;
  const char* patternText = Tcl_GetStringFromObj(pattern, &patternLength);
  bool pass = false;
  switch (kind) {
    case kExact:
      // Compares text, not typed values, so an integer column holding 7 does not equal the pattern
      // "07". Using lengths lets embedded zero bytes take part.
      pass = length == patternLength && std::memcmp(text, patternText, length) == 0;
      break;
    case kGlob:
      pass = Tcl_StringCaseMatch(text, patternText, 0) != 0;
      break;
    case kGlobnc:
      pass = Tcl_StringCaseMatch(text, patternText, TCL_MATCH_NOCASE) != 0;
      break;
    case kRegexp: {
      int match = Tcl_RegExpMatchObj(interp_, value.get(), pattern);
      if (match < 0) Tcl_ResetResult(interp_);  // a bad pattern fails the test
      pass = match > 0;
      break;
    }
    default:  // keyword
      pass = KeywordMatch(text, length, patternText, patternLength);
      break;
  }
  return pass;
}

// Conditions are combined with "and", so the first one that fails rejects the row. A string test
// over several properties passes as soon as one of them matches.
bool CvSelectQuery::Matches(int row) {
  for (auto& condition : conditions_) {
    if (condition->bounded) continue;
    if (condition->kind >= 0 && condition->kind != kMin && condition->kind != kMax) {
      const c4_View& props = condition->props;
      int n = props.NumProperties();
      bool any = false;
      for (int k = 0; k < n && !any; ++k)
        any = TestString(condition->kind, props.NthProperty(k), row, condition->value.get());
      if (!any) return false;
      continue;
    }
    bool pass = false;
    for (const Criterion& criterion : condition->criteria) {
      // A criterion that does not convert matches no row.
      if (!criterion.converts) return false;
      int c = CompareValue(criterion, row);
      pass = condition->kind == kMin ? c >= 0 : condition->kind == kMax ? c <= 0 : c == 0;
    }
    if (!pass) return false;
  }
  return true;
}

int CvSelectQuery::Collect(std::vector<int>& rows) {
  rows.clear();
  if (base_.Code() != TCL_OK) return base_.Code();
  int n = view_.GetSize();
  int first = first_ < 0 ? 0 : first_ > n ? n : first_;
  int count = count_ < 0 ? n : count_;
  if (count > n - first) count = n - first;

  // An ordered view bounds the rows by its key first (select_range.cpp).
  int end = n;
  NarrowOrderedRange(first, end);
  if (count > end - first) count = end - first;

  // Exact criteria narrow the range (hashed and ordered views do).
  c4_Row key;
  bool keyed = false;
  for (auto& condition : conditions_) {
    if (condition->kind != -1 && condition->kind != kExact) continue;
    for (int k = 0; k < condition->props.NumProperties(); ++k) {
      c4_Property prop = condition->props.NthProperty(k);
      int column = view_.FindProperty(prop.Id());
      if (column >= 0) prop = view_.NthProperty(column);
      if (WriteValue(interp_, &key, prop, condition->value.get()) == TCL_OK) {
        keyed = true;
      } else {
        Tcl_ResetResult(interp_);
      }
    }
  }
  if (keyed && count > 0 && view_.RestrictSearch(key, first, count) < 0) count = 0;

  // Only the narrowed range decides the room taken: a hashed view's one
  // candidate must not cost a result the size of the view.
  PrepareCriteria();
  // Conditions that the narrowing met for every row left test nothing.
  bool open = true;
  for (auto& condition : conditions_) open = open && condition->bounded;
  if (open) {
    rows.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) rows.push_back(first + k);
    return base_.Code();
  }
  for (; first < end && static_cast<int>(rows.size()) < count; ++first)
    if (Matches(first)) rows.push_back(first);
  return base_.Code();
}

int CvSelectQuery::Run(Tcl_Obj* list, c4_View* result) {
  std::vector<int> rows;
  if (Collect(rows) != TCL_OK) return base_.Code();
  int found = static_cast<int>(rows.size());

  // Sorting on the key of an ordered view needs no sort: the rows already
  // are in key order, and descending is that order reversed.
  bool sorting = found > 0 && sortProps_.NumProperties() > 0;
  bool reverse = false;
  if (sorting && SortsByOrderedKey(reverse)) {
    if (reverse) std::reverse(rows.begin(), rows.end());
    if (list != nullptr) {
      for (int row : rows) base_.AppendValue(list, Tcl_NewIntObj(row));
    }
    if (result != nullptr && base_.Code() == TCL_OK) *result = c4_RemapWith(view_, MatchView(rows));
    return base_.Code();
  }

  // The view of the matches is made only for a sort or a result view.
  c4_View matches = sorting || result != nullptr ? MatchView(rows) : c4_View();
  c4_View mapped, sorted;
  if (sorting) {
    mapped = c4_RemapWith(view_, matches);
    sorted = c4_SortOnReverse(mapped, sortProps_, reverseProps_);
  }
  if (list != nullptr) {
    if (!sorting) {
      std::vector<Tcl_Obj*> items;
      items.reserve(rows.size());
      for (int row : rows) items.push_back(Tcl_NewIntObj(row));
      Tcl_SetListObj(list, found, items.data());
    } else {
      c4_Property index('I', "index");
      for (int k = 0; k < found && base_.Code() == TCL_OK; ++k) {
        int e = mapped.GetIndexOf(sorted[k]);
        int row = e >= 0 ? c4_ValueRef(c4_Cursor(matches.Sequence(), e), index).GetInt() : -1;
        base_.AppendValue(list, Tcl_NewIntObj(row));
      }
    }
  }
  if (result != nullptr) *result = sorting ? sorted : matches;
  return base_.Code();
}

c4_View CvSelectQuery::MatchView(const std::vector<int>& rows) {
  c4_Property index('I', "index");
  c4_View matches(index);
  matches.SetSize(static_cast<int>(rows.size()));
  c4_Sequence* seq = matches.Sequence();
  for (size_t k = 0; k < rows.size(); ++k)
    c4_ValueRef(c4_Cursor(seq, static_cast<int>(k)), index).SetInt(rows[k]);
  return matches;
}

int CvTcl::SelectCmd() {
  // A view object stands for its own view (an ordered view's range select
  // then needs no object for its result); any other word is a path.
  c4_View view = WordView(objv_[1]);
  CvSelectQuery query(*this, view);
  if (query.Parse(objv_ + 2, objc_ - 2) != TCL_OK) return code_;
  TclObjRef list(Tcl_NewObj());
  if (query.Run(list.get(), nullptr) == TCL_OK) SetResultValue(list.get());
  return code_;
}
