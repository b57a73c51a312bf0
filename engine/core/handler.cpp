#include "core/handler.h"

#include <cstring>

#include "core/format_bytes.h"
#include "core/format_numeric.h"
#include "core/format_view.h"
#include "core/handler_seq.h"
#include "core/held_value.h"
#include "core/sequence.h"

namespace {

// The shared zero area that default values refer to: large enough for the
// widest default (8 bytes).
const uint8_t kZeros[8] = {};

int DefaultSize(char type) {
  switch (type) {
    case 'D': case 'L': case 'V': return 8;
    case 'F': case 'I': return 4;
    case 'S': return 1;
    default: return 0;
  }
}

// Reads a fixed-width number from a value, zero-padding a short one.
template <typename T>
T ReadNumber(const c4_Bytes& v) {
  T x;
  uint8_t buf[sizeof(T)] = {};
  int n = v.Size() < static_cast<int>(sizeof(T)) ? v.Size() : static_cast<int>(sizeof(T));
  if (n > 0) std::memcpy(buf, v.Contents(), n);
  std::memcpy(&x, buf, sizeof(T));
  return x;
}

template <typename T>
int CompareOrdered(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Floats: equal gives 0, less gives -1, anything else (NaN included) 1.
template <typename T>
int CompareFloating(T a, T b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

int FoldCase(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Texts end at their first zero byte or at the end of the value, whichever
// comes first, so an unterminated value is never read past its end.
int CompareText(const c4_Bytes& a, const c4_Bytes& b) {
  const uint8_t* p = a.Contents();
  const uint8_t* q = b.Contents();
  int na = a.Size(), nb = b.Size();
  for (int i = 0;; ++i) {
    int ca = i < na ? FoldCase(p[i]) : 0;
    int cb = i < nb ? FoldCase(q[i]) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int CompareBytes(const c4_Bytes& a, const c4_Bytes& b) {
  int na = a.Size(), nb = b.Size();
  int n = na < nb ? na : nb;
  if (n > 0) {
    int c = std::memcmp(a.Contents(), b.Contents(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return na - nb;
}

c4_Sequence* SequenceOf(const c4_Bytes& v) { return ReadNumber<c4_Sequence*>(v); }

int CompareTables(c4_Sequence* a, c4_Sequence* b) {
  if (a == b) return 0;
  int na = a ? a->NumRows() : 0;
  int nb = b ? b->NumRows() : 0;
  int n = na < nb ? na : nb;
  for (int i = 0; i < n; ++i) {
    int c = a->Compare(i, c4_Cursor(b, i));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

c4_Handler::~c4_Handler() = default;

bool c4_Handler::Load(int, const uint8_t**, const uint8_t*) { return true; }
void c4_Handler::SwapBytes() {}
void c4_Handler::Accept(c4_FormatVisitor&) {}
c4_Column* c4_Handler::ItemColumn(int, bool) { return nullptr; }
bool c4_Handler::IsStored() const { return false; }
void c4_Handler::DropMapping() {}
bool c4_Handler::HasSubview(int) { return false; }

void c4_Handler::FindText(const uint8_t* text, int length, int first, int limit,
                          std::vector<int32_t>& rows) {
  for (int row = first; row < limit; ++row) {
    int n = 0;
    const void* p = Get(row, n);
    if (TextEquals(text, length, static_cast<const uint8_t*>(p), n)) rows.push_back(row);
  }
}

void c4_Handler::Move(int from, int to) {
  if (from == to) return;
  int length = 0;
  const void* p = Get(from, length);
  c4_Bytes copy(p, length, true);  // Remove invalidates what Get returned
  Remove(from, 1);
  Insert(to > from ? to - 1 : to, copy, 1);
}

void c4_Handler::DefaultValue(c4_Bytes& buf) const { buf.Refer(kZeros, DefaultSize(Type())); }

void c4_Handler::GetBytes(int row, c4_Bytes& buf, bool copySmall) {
  int length = 0;
  const void* p = Get(row, length);
  if (copySmall && length <= 8) {
    // p may lie in buf itself: copy through a local first.
    uint8_t small[8];
    if (length > 0) std::memcpy(small, p, length);
    uint8_t* q = buf.SetBuffer(length);
    if (length > 0) std::memcpy(q, small, length);
  } else {
    buf.Refer(p, length);
  }
}

int c4_Handler::Compare(int row, const c4_Bytes& value) {
  // The given value may live in the buffer that fetching our own value
  // reuses (a numeric item buffer, a viewer's buffer, or the table's scratch
  // buffer when both come from the same table), and a nested view may be
  // dropped by that fetch: hold it first.  Our own value is held too, since
  // comparing nested views reads further rows.
  c4_HeldValue given(Type(), value, value.Size() <= 8 || Overwrites(value));
  c4_Bytes fetched;
  GetBytes(row, fetched);
  c4_HeldValue mine(Type(), fetched, false);
  return CompareValues(Type(), mine.Bytes(), given.Bytes());
}

// Unknown buffers (a viewer's) may be reused by any read.
bool c4_Handler::Overwrites(const c4_Bytes&) const { return true; }

int c4_Handler::CompareValues(char type, const c4_Bytes& a, const c4_Bytes& b) {
  switch (type) {
    case 'I': return CompareOrdered(ReadNumber<int32_t>(a), ReadNumber<int32_t>(b));
    case 'L': return CompareOrdered(ReadNumber<int64_t>(a), ReadNumber<int64_t>(b));
    case 'F': return CompareFloating(ReadNumber<float>(a), ReadNumber<float>(b));
    case 'D': return CompareFloating(ReadNumber<double>(a), ReadNumber<double>(b));
    case 'S': return CompareText(a, b);
    case 'B': return CompareBytes(a, b);
    case 'V': return CompareTables(SequenceOf(a), SequenceOf(b));
    default: return 0;
  }
}

bool c4_Handler::ValuesEqual(char type, const c4_Bytes& a, const c4_Bytes& b) {
  switch (type) {
    case 'S': {
      const void* z = a.Size() > 0 ? std::memchr(a.Contents(), 0, a.Size()) : nullptr;
      int length = z ? static_cast<int>(static_cast<const uint8_t*>(z) - a.Contents()) : a.Size();
      return TextEquals(a.Contents(), length, b.Contents(), b.Size());
    }
    case 'B':
      return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Contents(), b.Contents(), a.Size()) == 0);
    default:
      return CompareValues(type, a, b) == 0;
  }
}

bool c4_Handler::OrderKey(char type, const void* value, int size, uint64_t& key, bool& exact) {
  const uint8_t* p = static_cast<const uint8_t*>(value);
  switch (type) {
    case 'I':
    case 'L': {
      c4_Bytes v(p, size, false);
      int64_t x = type == 'I' ? ReadNumber<int32_t>(v) : ReadNumber<int64_t>(v);
      key = static_cast<uint64_t>(x) ^ (uint64_t{1} << 63);  // signed order
      exact = true;
      return true;
    }
    case 'S':
    case 'B': {
      // Big-endian, so that the first differing byte decides, as in the
      // comparison; a text ends at its first zero byte.
      key = 0;
      for (int i = 0; i < 8 && i < size; ++i) {
        int c = type == 'S' ? FoldCase(p[i]) : p[i];
        if (type == 'S' && c == 0) break;
        key |= static_cast<uint64_t>(c) << (56 - 8 * i);
      }
      exact = false;
      return true;
    }
    default:
      return false;
  }
}

bool c4_Handler::TextEquals(const uint8_t* text, int length, const uint8_t* q, int n) {
  // Case folding keeps every byte a byte, so equal texts have equal
  // lengths: value's text is `length` long exactly when its bytes reach
  // that far and end there (with a zero byte or the value's end).
  if (n < length || (n > length && q[length] != 0)) return false;
  if (length == 0 || std::memcmp(text, q, length) == 0) return true;
  // No zero byte in text, so folded equality also rules out one in value.
  for (int i = 0; i < length; ++i)
    if (FoldCase(text[i]) != FoldCase(q[i])) return false;
  return true;
}

c4_FormatHandler::~c4_FormatHandler() = default;

bool c4_FormatHandler::IsStored() const { return owner_.Persist() != nullptr; }

char HandlerType(char t) {
  switch (t) {
    case 'B': case 'D': case 'F': case 'I': case 'L': case 'S': case 'V': return t;
    default: return 'I';
  }
}

std::unique_ptr<c4_Handler> MakeHandler(const c4_Property& prop, c4_HandlerSeq& owner) {
  switch (prop.Type()) {
    case 'B': return std::make_unique<c4_FormatB>(prop, owner);
    case 'D': return std::make_unique<c4_FormatD>(prop, owner);
    case 'F': return std::make_unique<c4_FormatF>(prop, owner);
    case 'I': return std::make_unique<c4_FormatX>(prop, owner);
    case 'L': return std::make_unique<c4_FormatL>(prop, owner);
    case 'S': return std::make_unique<c4_FormatS>(prop, owner);
    case 'V': return std::make_unique<c4_FormatV>(prop, owner);
    default: return std::make_unique<c4_FormatX>(c4_Property('I', prop.Name()), owner);
  }
}
