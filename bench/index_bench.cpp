// Index viewers: what a hash map and a block table buy.
//
//   1. Find of a key through a hash view, n rows (constant time expected)
//   2. Find of the same key by linear scan of the plain table
//   3. appending rows one at a time to a blocked view (a block table in an
//      in-memory storage), per row
//   4. inserting rows one at a time at the front of a blocked view, per row
//
// Each Find result is checked against the row it must give, so a fast but
// wrong lookup does not pass unnoticed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/storage.h"
#include "views/view_ops.h"

namespace {

const c4_Property kKey('I', "key");
const c4_Property kName('S', "name");

c4_Row KeyRow(int k) {
  c4_Row row;
  row[kKey].SetInt(k);
  return row;
}

void Expect(int got, int want) {
  if (got != want) {
    std::fprintf(stderr, "lookup gave row %d, expected %d\n", got, want);
    std::abort();
  }
}

template <bool kHashed>
void BM_FindKey(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  c4_View table;
  table.AddProperty(kKey);
  table.AddProperty(kName);
  c4_View map;
  c4_View hashed = c4_Hash(table, map);
  for (int i = 0; i < n; ++i) {
    c4_Row row = KeyRow(i * 7);
    row[kName].SetString("x");
    hashed.Add(row);
  }
  c4_View view = kHashed ? hashed : table;
  int probe = 0;
  for (auto _ : state) {
    int want = static_cast<int>((static_cast<long>(probe) * 7919) % n);
    Expect(view.Find(KeyRow(want * 7)), want);
    ++probe;
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool kAtFront>
void BM_BlockedInsert(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    c4_Storage storage;
    c4_View blocks = storage.ViewAs("blocks[_B[key:I,name:S]]");
    c4_View view = c4_Blocked(blocks);
    for (int i = 0; i < n; ++i) view.InsertAt(kAtFront ? 0 : view.GetSize(), KeyRow(i));
    if (view.GetSize() != n) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK_TEMPLATE(BM_FindKey, true)->Name("hash_find")->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_FindKey, false)->Name("linear_find")->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_BlockedInsert, false)->Name("blocked_append")->Arg(20000);
BENCHMARK_TEMPLATE(BM_BlockedInsert, true)->Name("blocked_insert_front")->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
