// Fuzz target: a datafile image arriving on a stream.  It is loaded into an
// in-memory storage, read, saved to a second stream and loaded from that
// again; a load that fails must leave the storage as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_walk.h"
#include "persist/storage.h"
#include "vector_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  volatile uint64_t sink = 0;
  c4_Storage s;
  s.ViewAs("before[x:I]").SetSize(1);
  VectorStream in(std::vector<uint8_t>(data, data + size));
  bool loaded = s.LoadFromStream(in);
  if (!loaded && s.ViewAs("before[x:I]").GetSize() != 1) std::abort();  // a failed load changed it
  long budget = 20000;
  sink = sink + FuzzWalk(s, budget);
  if (!loaded || FuzzTopRows(s) > 100000) return 0;
  VectorStream out;
  s.SaveToStream(out);
  c4_Storage again;
  if (!again.LoadFromStream(out)) std::abort();  // what was saved must load
  budget = 20000;
  sink = sink + FuzzWalk(again, budget);
  return 0;
}
