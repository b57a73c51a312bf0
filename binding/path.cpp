// Path tokens and the resolution of path texts to views.
#include "path.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/value_ref.h"

namespace {

int cvGeneration = 0;  // bumped on every structural change (see path.h)

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '%' || c == ':' || c >= 128;
}

}  // namespace

const char* CvReadToken(const char* p, std::string* out) {
  const char* start = p;
  while (IsTokenChar(static_cast<unsigned char>(*p))) ++p;
  if (out != nullptr) out->assign(start, p - start);
  if (*p != 0) ++p;
  return p;
}

int CvResolvedPath::Generation() { return cvGeneration; }
void CvResolvedPath::BumpGeneration() { ++cvGeneration; }

CvResolvedPath::CvResolvedPath(CvWorkspace* workspace, const char** text)
    : workspace_(workspace), generation_(cvGeneration) {
  if (workspace_ != nullptr) workspace_->AddLivePath(this);
  if (**text != 0) {
    int n = Resolve(*text);
    path_.assign(*text, n);
    // The text went on with a row token alone: the prefix names this view
    // for every such row number (see RowTextMatch).
    if (endsInRow_ && !missesRow_) rowBase_.assign(*text, n);
    *text += n;
    // The separator before a row number is not part of the view's name.
    while (!path_.empty() && static_cast<unsigned char>(path_.back()) <= 47) path_.pop_back();
  } else {
    path_ = workspace_->NewTempRowPath(&tempSlot_);
    Resolve(path_.c_str());
  }
}

CvResolvedPath::~CvResolvedPath() = default;

bool CvResolvedPath::IsStale() const {
  return generation_ != Generation() || !StepsHold();
}

bool CvResolvedPath::StepsHold() const {
  for (const Step& step : steps_) {
    if (step.row >= step.parent.GetSize()) return false;
    c4_ValueRef value(c4_Cursor(step.parent.Sequence(), step.row), step.prop);
    if (value.GetView().Sequence() != step.child) return false;
  }
  return true;
}

void CvResolvedPath::Release() {
  if (--refs_ > 0) return;
  if (workspace_ != nullptr) {
    workspace_->DetachPath(this);
    workspace_->RemoveLivePath(this);
  }
  delete this;
}

const char* CvResolvedPath::RowTextMatch(const char* text) const {
  if (rowBase_.empty() || std::strncmp(text, rowBase_.c_str(), rowBase_.size()) != 0)
    return nullptr;
  const char* row = text + rowBase_.size();
  if (!std::isdigit(static_cast<unsigned char>(*row))) return nullptr;
  for (const char* p = row; *p != 0; ++p)
    if (!IsTokenChar(static_cast<unsigned char>(*p))) return nullptr;
  return row;
}

void CvResolvedPath::Orphan(bool closed, const c4_View& empty) {
  owner_ = nullptr;
  generation_ = -1;
  if (closed) {
    view_ = empty;
    steps_.clear();
    path_ = "?";  // fits the string's own buffer
  }
}

int CvResolvedPath::Resolve(const char* text) {
  view_ = c4_View();
  steps_.clear();
  missesRow_ = false;
  isRoot_ = false;
  endsInRow_ = false;
  emptyByText_ = false;
  if (workspace_ == nullptr) return 0;
  const char* p = text;
  std::string token;
  p = CvReadToken(p, &token);
  CvWorkspace::Item* item = workspace_->LookupItem(token);
  if (item == nullptr) return static_cast<int>(p - text);
  if (*p == 0) {
    view_ = item->storage;  // the root view: one row, the top-level views
    isRoot_ = true;
    return static_cast<int>(p - text);
  }
  p = CvReadToken(p, &token);
  view_ = item->storage.NamedView(token.c_str()).GetView();
  while (*p != 0) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      view_ = c4_View();
      emptyByText_ = true;
      return static_cast<int>(p - text);
    }
    const char* q = p;
    p = CvReadToken(p, &token);
    long row = std::strtol(token.c_str(), nullptr, 10);
    if (*p == 0) {
      endsInRow_ = true;
      return static_cast<int>(q - text);
    }
    p = CvReadToken(p, &token);
    int column = view_.FindPropIndexByName(token.c_str());
    if (column < 0) return static_cast<int>(q - text);
    c4_Property prop = view_.NthProperty(column);
    if (prop.Type() != 'V') return static_cast<int>(q - text);
    if (row < 0 || row >= view_.GetSize()) {
      // No such row (yet): an empty view that is resolved again on next
      // use, when the row may exist.
      view_ = c4_View();
      generation_ = -1;
      missesRow_ = true;
      continue;
    }
    c4_View parent = view_;
    view_ = c4_ValueRef(c4_Cursor(parent.Sequence(), static_cast<int>(row)), prop).GetView();
    steps_.push_back(Step{parent, static_cast<int>(row), prop, view_.Sequence()});
  }
  return static_cast<int>(p - text);
}
