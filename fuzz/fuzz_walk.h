// Shared by the engine fuzz harnesses: reads a storage's values within a
// budget, so that a damaged datafile declaring billions of rows is sampled
// instead of walked whole.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/property.h"
#include "core/value_ref.h"
#include "core/view.h"

// Reads rows of v (the first ones, then the last ones) and every value in
// them, descending into subviews, until budget values have been read.
// Returns a checksum of what was read, so that nothing is optimised away.
inline uint64_t FuzzWalk(const c4_View& v, long& budget, int depth = 0) {
  uint64_t sum = 0;
  if (depth > 600 || budget <= 0) return sum;
  int n = v.GetSize();
  int props = v.NumProperties();
  sum += static_cast<uint64_t>(n) * 31 + static_cast<uint64_t>(props);
  for (int k = 0; k < n && budget > 0; ++k) {
    // Rows from both ends: damage near the end of a column shows there.
    int r = (k % 2 == 0) ? k / 2 : n - 1 - k / 2;
    for (int i = 0; i < props && budget > 0; ++i, --budget) {
      c4_Property p = v.NthProperty(i);
      c4_ValueRef ref = v[r][p];
      switch (p.Type()) {
        case 'I': sum += static_cast<uint64_t>(ref.GetInt()); break;
        case 'L': sum += static_cast<uint64_t>(ref.GetLong()); break;
        case 'F': sum += static_cast<uint64_t>(ref.GetFloat() == 0.0); break;
        case 'D': sum += static_cast<uint64_t>(ref.GetDouble() == 0.0); break;
        case 'S': {
          const char* s = ref.GetString();
          while (s && *s) sum = sum * 33 + static_cast<uint8_t>(*s++);
          break;
        }
        case 'V': sum += FuzzWalk(ref.GetView(), budget, depth + 1); break;
        default: {
          c4_Bytes b;
          ref.GetData(b);
          for (int j = 0; j < b.Size(); ++j) sum = sum * 31 + b.Contents()[j];
        }
      }
    }
  }
  return sum;
}

// Total rows of the top-level views (saturating).
inline int64_t FuzzTopRows(const c4_View& root) {
  int64_t total = 0;
  for (int i = 0; i < root.NumProperties(); ++i) {
    c4_Property p = root.NthProperty(i);
    if (p.Type() == 'V' && root.GetSize() > 0) total += root[0][p].GetView().GetSize();
  }
  return total;
}
