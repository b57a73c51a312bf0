// c4_Bytes: the value buffer in which values travel through the engine.
//
// A buffer either refers to bytes owned by someone else (no copy, the
// referent must outlive the use) or holds its own copy: up to 16 bytes in an
// inline area (no heap allocation), larger copies on the heap. The meaning
// of the bytes is fixed by the type letter of the property they belong to.
//
// Copying a buffer copies the bytes when the source owns them or holds them
// inline, and otherwise shares the reference. Not thread-safe.
#pragma once

#include <cstdint>

class c4_Bytes {
 public:
  // Copies of at most this many bytes live in the inline area.
  static constexpr int kInlineSize = 16;

  // An empty buffer (no bytes, null contents).
  c4_Bytes() noexcept : contents_(nullptr), size_(0), owned_(false) {}
  // Refers to size bytes at data; with makeCopy the bytes are copied.
  // A negative size is taken as 0.
  c4_Bytes(const void* data, int size, bool makeCopy = false);
  c4_Bytes(const c4_Bytes& other);
  c4_Bytes(c4_Bytes&& other) noexcept;
  c4_Bytes& operator=(const c4_Bytes& other);
  c4_Bytes& operator=(c4_Bytes&& other) noexcept;
  ~c4_Bytes() {
    if (owned_) delete[] contents_;
  }

  // The bytes; null only for a buffer that never held or referred to any.
  const uint8_t* Contents() const { return contents_; }
  // Number of bytes.
  int Size() const { return size_; }

  // Discards the old contents and provides room for n bytes (inline when
  // n <= kInlineSize, else heap memory owned by this buffer). The new bytes
  // are unspecified. Returns the writable area. A negative n is taken as 0.
  uint8_t* SetBuffer(int n);
  // As SetBuffer, with the new bytes zeroed.
  uint8_t* SetBufferClear(int n);

  // Drops the old contents and refers (without copying) to size bytes at
  // data; the cheap form of assigning c4_Bytes(data, size) on read paths.
  void Refer(const void* data, int size) noexcept {
    if (owned_) Release();
    contents_ = static_cast<uint8_t*>(const_cast<void*>(data));
    size_ = size > 0 ? size : 0;
    owned_ = false;
  }

  // Exchanges the two buffers; inline contents stay correct.
  void Swap(c4_Bytes& other) noexcept;

  // Equal when both have the same size and either refer to the same address
  // or hold the same bytes.
  friend bool operator==(const c4_Bytes& a, const c4_Bytes& b);
  friend bool operator!=(const c4_Bytes& a, const c4_Bytes& b) { return !(a == b); }

 private:
  void Release() noexcept;
  void CopyFrom(const c4_Bytes& other);
  void StealFrom(c4_Bytes& other) noexcept;

  uint8_t* contents_;           // the bytes: inline_, owned heap or foreign
  int size_;                    // number of bytes
  bool owned_;                  // contents_ is heap memory owned here
  uint8_t inline_[kInlineSize];  // copies of up to kInlineSize bytes
};
