#include "core/field.h"

#include <cstring>

namespace {

std::string Folded(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return s;
}

// Leaves cursor after the "]" that closes the list whose "[" was just passed,
// or at the terminator. Iterative, so any depth of brackets is safe.
void SkipList(const char*& cursor) {
  int open = 1;
  while (*cursor && open > 0) {
    if (*cursor == '[') ++open;
    if (*cursor == ']') --open;
    ++cursor;
  }
}

}  // namespace

c4_Field::c4_Field(const char*& cursor, c4_Field* parent) : c4_Field(cursor, parent, 0) {}

c4_Field::c4_Field(const char*& cursor, c4_Field* parent, int depth)
    : type_('S'), parent_(parent), source_(this) {
  Parse(cursor, depth);
}

c4_Field::~c4_Field() = default;

std::unique_ptr<c4_Field> c4_Field::ParseStructure(const char* description) {
  std::string text = "[";
  text += description ? description : "";
  text += "]";
  const char* cursor = text.c_str();
  return std::unique_ptr<c4_Field>(new c4_Field(cursor, nullptr));
}

void c4_Field::Parse(const char*& cursor, int depth) {
  const char* end = cursor + std::strcspn(cursor, ",[]");
  const char* colon = static_cast<const char*>(std::memchr(cursor, ':', end - cursor));
  if (colon) {
    name_.assign(cursor, colon);
    type_ = static_cast<char>(colon[1] & ~0x20);
  } else {
    name_.assign(cursor, end);
  }
  cursor = end;

  if (*cursor != '[') return;
  ++cursor;
  type_ = 'V';
  if (depth >= kMaxDepth) {
    SkipList(cursor);
    return;
  }
  if (*cursor == '^') {
    ++cursor;
    // Without an enclosing field there is no structure to repeat.
    if (parent_) source_ = parent_;
  }
  if (*cursor == ']') {
    ++cursor;
    return;
  }
  for (;;) {
    std::unique_ptr<c4_Field> sub(new c4_Field(cursor, this, depth + 1));
    std::string folded = Folded(sub->name_);
    if (!source_->folded_.count(folded)) {
      subfields_.push_back(std::move(sub));
      folded_.insert(std::move(folded));
    }
    char c = *cursor;
    if (c == 0) break;  // the end of the text closes every open list
    ++cursor;
    if (c != ',') break;
  }
}

bool c4_Field::WithinDepth(const char* description) {
  int open = 0;
  for (const char* p = description; p && *p; ++p) {
    if (*p == '[') {
      if (++open > kMaxNesting) return false;
    } else if (*p == ']' && open > 0) {
      --open;
    }
  }
  return true;
}

int c4_Field::SubfieldCount() const { return static_cast<int>(source_->subfields_.size()); }

const c4_Field& c4_Field::Subfield(int index) const { return *source_->subfields_[index]; }

std::string c4_Field::Describe() const {
  std::string s = name_;
  if (type_ == 'V') {
    s += '[';
    s += DescribeSubfields();
    s += ']';
  } else {
    s += ':';
    if (type_ == 'M') {
      s += 'B';
    } else if (type_ == 0 || type_ == '[' || type_ == ']') {
      // A trailing ':' (type 0, or the folded closing bracket of a wrapped
      // structure) and '{' or '}' (folded into brackets) would not parse
      // back as they came; such a property is served as an 'I' column.
      s += 'I';
    } else {
      s += type_;
    }
  }
  return s;
}

std::string c4_Field::DescribeSubfields() const {
  if (IsRecursive()) return "^";
  std::string s;
  for (size_t i = 0; i < subfields_.size(); ++i) {
    if (i > 0) s += ',';
    s += subfields_[i]->Describe();
  }
  return s;
}
