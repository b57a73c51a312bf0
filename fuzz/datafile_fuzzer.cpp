// Fuzz target: a datafile given as bytes.  The image is opened read-only
// through plain reads and through an in-memory mapping, every value is read
// (within a budget), then it is opened for writing, changed, committed, and
// the committed image is opened and read again.  No input may crash, hang,
// leak or read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_walk.h"
#include "mem_strategy.h"
#include "persist/storage.h"
#include "persist/stream_strategy.h"

namespace {

// The committing step is skipped for images whose tables are too large to
// rewrite quickly: a commit rewrites what it loaded.  Both bounds keep a
// run at a few milliseconds, so that a long run tries many more inputs.
constexpr int64_t kCommitRows = 5000;

uint64_t ReadAll(c4_Storage& s) {
  long budget = 5000;
  return FuzzWalk(s, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  volatile uint64_t sink = 0;
  {
    MemStrategy strategy(bytes);
    c4_Storage s(strategy, false, kModeReadOnly);
    sink = sink + ReadAll(s);
  }
  {
    // Mapped: columns then point into the buffer instead of copies.
    c4_StreamStrategy mapped(static_cast<int32_t>(size), false);
    if (size > 0) std::memcpy(const_cast<uint8_t*>(mapped.Buffer()), data, size);
    c4_Storage s(mapped, false, kModeReadOnly);
    sink = sink + ReadAll(s);
  }
  std::vector<uint8_t> committed;
  {
    MemStrategy strategy(bytes);
    c4_Storage s(strategy, false, kModeReadWrite);
    if (FuzzTopRows(s) > kCommitRows) return 0;
    c4_View extra = s.ViewAs("fuzz[a:I,b:S,c[d:B]]");
    extra.SetSize(extra.GetSize() + 1);
    extra[0][c4_Property('S', "b")].SetString("changed");
    s.Commit();
    sink = sink + ReadAll(s);
    committed = strategy.Bytes();
  }
  {
    MemStrategy strategy(committed);
    c4_Storage s(strategy, false, kModeReadOnly);
    sink = sink + ReadAll(s);
  }
  return 0;
}
