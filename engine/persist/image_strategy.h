// c4_ImageStrategy: a datafile image that lies in memory the strategy does
// not own, read in place.
//
// The image (for example a c4_FileImage's range) is exposed as the mapping
// (mapBase, mapSize), so columns read it without copying; the strategy
// holds a reference that keeps the bytes alive for as long as it exists.
// Nothing is ever written: the bytes may be a read-only mapping.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "persist/strategy.h"

class c4_ImageStrategy : public c4_Strategy {
 public:
  // The length bytes at image (a negative length is taken as 0).
  c4_ImageStrategy(std::shared_ptr<const uint8_t> image, int32_t length);
  ~c4_ImageStrategy() override;

  // Always true: the image can be read.
  bool IsUsable() const override;
  // Copies what the image holds at pos (fewer bytes near its end, 0 past
  // it, -1 before its start).
  int ReadAt(int32_t pos, void* buffer, int length) override;
  // Refused: counts a failure.
  void WriteAt(int32_t pos, const void* buffer, int length) override;
  // The image's length.
  int32_t FileSize() override;

  // The reference that keeps the image alive.
  const std::shared_ptr<const uint8_t>& Image() const { return image_; }

 private:
  std::shared_ptr<const uint8_t> image_;
  int32_t length_;
};
