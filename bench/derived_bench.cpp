// Derived views: cost of the initial sort.
//
//   1. sort of 1 million rows on one I column (Sort), ns per row
//   2. the same through SortOn, whose keys go through a reordering projection
//
// The table is filled once per case with pseudo-random values (fixed seed);
// each iteration builds a new sorted view over it.  The result is checked
// to be in order once, so a fast but wrong sort does not pass unnoticed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "views/view_ops.h"

namespace {

constexpr int kRows = 1000000;

c4_View RandomTable(const c4_Property& key) {
  c4_View v(key);
  v.SetSize(kRows);
  std::mt19937 rng(42);
  for (int i = 0; i < kRows; ++i) v[i][key].SetInt(static_cast<int32_t>(rng()));
  return v;
}

void CheckOrder(const c4_View& sorted, const c4_Property& key) {
  for (int i = 1; i < sorted.GetSize(); ++i)
    if (sorted[i - 1][key].GetInt() > sorted[i][key].GetInt()) {
      std::fprintf(stderr, "sort out of order at row %d\n", i);
      std::abort();
    }
}

template <bool kOn>
void BM_SortInt(benchmark::State& state) {
  c4_Property key('I', "key");
  c4_View table = RandomTable(key);
  c4_View keys(key);
  bool checked = false;
  double nanos = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    c4_View sorted = kOn ? c4_SortOn(table, keys) : c4_Sort(table);
    benchmark::DoNotOptimize(sorted.GetSize());
    nanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                 .count();
    if (!checked) {
      state.PauseTiming();
      CheckOrder(sorted, key);
      checked = true;
      state.ResumeTiming();
    }
  }
  state.counters["ns_per_row"] = nanos / (static_cast<double>(kRows) * state.iterations());
}

}  // namespace

BENCHMARK(BM_SortInt<false>)->Name("1.sort_1M_rows_I_key")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortInt<true>)->Name("2.sort_on_1M_rows_I_key")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
