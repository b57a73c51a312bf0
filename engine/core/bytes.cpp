/*
 * Holds a run of bytes in one of three states: a reference to foreign memory, a copy inside the
 * object, or an owned heap block. Copying, moving and swapping rest on CopyFrom and StealFrom.
 * Release frees an owned block and empties the buffer before new contents replace old ones.
 */
#include "core/bytes.h"

#include <cstring>
#include <utility>

c4_Bytes::c4_Bytes(const void* data, int size, bool makeCopy)
    : contents_(static_cast<uint8_t*>(const_cast<void*>(data))),
      size_(size > 0 ? size : 0),
      owned_(false) {
  // SetBuffer resets contents_, so the source address is saved first; owned_ is still false, so
  // the caller's memory is not freed.
  if (makeCopy) {
    const void* source = contents_;
    uint8_t* copy = SetBuffer(size_);
    if (size_ > 0) std::memcpy(copy, source, size_);
  }
}

c4_Bytes::c4_Bytes(const c4_Bytes& other) : contents_(nullptr), size_(0), owned_(false) {
  CopyFrom(other);
}

c4_Bytes::c4_Bytes(c4_Bytes&& other) noexcept : contents_(nullptr), size_(0), owned_(false) {
  StealFrom(other);
}

c4_Bytes& c4_Bytes::operator=(const c4_Bytes& other) {
  if (this != &other) {
    // Copying first leaves this buffer unchanged if the allocation throws.
    c4_Bytes copy(other);
    Swap(copy);
  }
  return *this;
}

c4_Bytes& c4_Bytes::operator=(c4_Bytes&& other) noexcept {
  if (this != &other) {
    // StealFrom overwrites contents_ without freeing it, so an owned block must go first.
    Release();
    StealFrom(other);
  }
  return *this;
}

uint8_t* c4_Bytes::SetBuffer(int n) {
  Release();
  size_ = n > 0 ? n : 0;
  if (size_ <= kInlineSize) {
    contents_ = inline_;
  } else {
    contents_ = new uint8_t[size_];
    owned_ = true;
  }
  return contents_;
}

uint8_t* c4_Bytes::SetBufferClear(int n) {
  uint8_t* p = SetBuffer(n);
  std::memset(p, 0, size_);
  return p;
}

void c4_Bytes::Swap(c4_Bytes& other) noexcept {
  c4_Bytes tmp(std::move(other));
  other = std::move(*this);
  *this = std::move(tmp);
}

bool operator==(const c4_Bytes& a, const c4_Bytes& b) {
  if (a.size_ != b.size_) return false;
  // memcmp is skipped at size 0, where either pointer may be null.
  return a.contents_ == b.contents_ || a.size_ == 0 ||
         std::memcmp(a.contents_, b.contents_, a.size_) == 0;
}

void c4_Bytes::Release() noexcept {
  if (owned_) delete[] contents_;
  contents_ = nullptr;
  size_ = 0;
  owned_ = false;
}

void c4_Bytes::CopyFrom(const c4_Bytes& other) {
  // Inline bytes are copied too: a shared pointer to them would dangle once other is destroyed.
  if (other.owned_ || other.contents_ == other.inline_) {
    uint8_t* copy = SetBuffer(other.size_);
    if (other.size_ > 0) std::memcpy(copy, other.contents_, other.size_);
  } else {
    Release();
    contents_ = other.contents_;
    size_ = other.size_;
  }
}

// Takes other's contents without copying heap memory; leaves other empty.
void c4_Bytes::StealFrom(c4_Bytes& other) noexcept {
  if (other.contents_ == other.inline_) {
    std::memcpy(inline_, other.inline_, kInlineSize);  // fixed size: one move
    contents_ = inline_;
  } else {
    contents_ = other.contents_;
  }
  size_ = other.size_;
  owned_ = other.owned_;
  other.contents_ = nullptr;
  other.size_ = 0;
  other.owned_ = false;
}
