// c4_FileImage: ranges of a file mapped read-only, at any offset, and the
// reasons a range is refused.
#include "persist/file_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scratch_file.h"

namespace {

// Compares mapped ranges byte for byte with a known pattern, and checks which status each refused
// range or path gets. Pattern supplies the contents, ScratchFile puts them on disk, and Map is
// then called by path, offset and length. The accepted ranges include ones that start or end
// inside a page, so Data() must point at the requested offset and not at the start of a page.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> bytes(n);
  // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. The i / 251
  // term sets them apart: byte 0 is 0 but byte 4096 is 16, so data from a wrong page is noticed.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return bytes;
}

TEST(FileImage, MapsRangesAtAnyOffset) {
  const std::vector<unsigned char> bytes = Pattern(3 * 4096 + 123);
  ScratchFile file(bytes);
  // {4095, 2} straddles a page boundary where pages are 4096 bytes, and the last range runs from
  // mid-page to the end of the file.
  struct Range {
    int64_t offset, length;
  } ranges[] = {{0, 1}, {0, static_cast<int64_t>(bytes.size())}, {4095, 2}, {4096, 4096},
                {5000, static_cast<int64_t>(bytes.size()) - 5000}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.offset);
    c4_FileImage::Status status = c4_FileImage::kFailed;
    auto image = c4_FileImage::Map(file.path(), r.offset, r.length, &status);
    ASSERT_TRUE(image);
    EXPECT_EQ(status, c4_FileImage::kMapped);
    EXPECT_EQ(image->Size(), r.length);
    EXPECT_EQ(image->Offset(), r.offset);
    EXPECT_EQ(std::memcmp(image->Data(), bytes.data() + r.offset, static_cast<size_t>(r.length)), 0);
    c4_FileImage::Identity same;
    ASSERT_TRUE(c4_FileImage::IdentityOf(file.path(), &same));
    EXPECT_TRUE(image->File() == same);
  }
}

TEST(FileImage, RefusesWhatItCannotMap) {
  ScratchFile file(Pattern(100));
  ScratchFile empty;
  // With 100 bytes, offset 91 and length 10 end at 101, one too far. A directory counts as no
  // file, like a missing path or a null name.
  struct Case {
    const char* name;
    int64_t offset, length;
    c4_FileImage::Status status;
  } cases[] = {
      {file.path(), -1, 10, c4_FileImage::kOutside},
      {file.path(), 0, 0, c4_FileImage::kOutside},
      {file.path(), 0, -5, c4_FileImage::kOutside},
      {file.path(), 91, 10, c4_FileImage::kOutside},
      {file.path(), 0, int64_t{1} << 32, c4_FileImage::kOutside},
      {empty.path(), 0, 1, c4_FileImage::kOutside},
      {"/nonexistent/file", 0, 1, c4_FileImage::kNoFile},
      {"/tmp", 0, 1, c4_FileImage::kNoFile},
      {nullptr, 0, 1, c4_FileImage::kNoFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Starts as the opposite of what is expected, so a Map that left status alone would fail the
    // check.
    c4_FileImage::Status status = c4_FileImage::kMapped;
    EXPECT_FALSE(c4_FileImage::Map(c.name, c.offset, c.length, &status));
    EXPECT_EQ(status, c.status);
  }
  c4_FileImage::Identity identity;
  EXPECT_FALSE(c4_FileImage::IdentityOf("/nonexistent/file", &identity));
}

}  // namespace
