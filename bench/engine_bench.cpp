// Engine core: cost per row of the basic table operations.
//
//   1. append 10 million I values (c4_View::Add of one reused row)
//   2. sum those 10 million values through c4_View (row[prop].GetInt())
//   3. the same sum through GetItem (no value reference per row)
//   4. 1 million Sets at random rows of a 1-million-row I table
//   5. 100 000 inserts in the middle of a 1-million-row I table
//   6. 10 000 inserts at random rows of a 1-million-row I table
//   7. append 1 million short S values
//   8. read those 1 million S values
//   9. sort 1 million rows on an I key
//  10. set the S values of a presized 1-million-row table in row order
//  11. 20 000 S Sets at random rows of a 1-million-row S table, most of
//      them changing the value's size
//
// Every case reports ns_per_row and allocs_per_row (heap allocations
// counted by a replaced operator new, divided by the rows handled): reads
// and fixed-width writes must show 0.  Each case also checks its result
// once (a sum, a value, the order), so that a fast wrong answer aborts the
// run instead of passing unnoticed.  Tables are built with fixed seeds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "core/bytes.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "views/view_ops.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

// The replaced allocator: every form counts and forwards to malloc/free.
// Out of line, so that the compiler does not pair an inlined malloc with a
// delete expression and warn about a mismatch that is not there.
static __attribute__((noinline)) void* CountedAlloc(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
static __attribute__((noinline)) void CountedFree(void* p) noexcept { std::free(p); }

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

const c4_Property kInt('I', "value");
const c4_Property kText('S', "text");

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_bench: wrong result: %s\n", what);
    std::abort();
  }
}

// Measures the work between Start() and Stop() (wall-clock time and heap
// allocations, summed over all iterations) and reports it per row.
class RowCounters {
 public:
  explicit RowCounters(benchmark::State& state) : state_(state) {}
  void Start() {
    allocMark_ = gAllocations.load();
    timeMark_ = std::chrono::steady_clock::now();
  }
  void Stop() {
    nanos_ += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - timeMark_)
                  .count();
    allocations_ += gAllocations.load() - allocMark_;
  }
  // rows: the rows handled per iteration.
  void Finish(double rows) {
    double total = rows * static_cast<double>(state_.iterations());
    state_.counters["ns_per_row"] = nanos_ / total;
    state_.counters["allocs_per_row"] = static_cast<double>(allocations_) / total;
  }

 private:
  benchmark::State& state_;
  long allocMark_ = 0;
  long allocations_ = 0;
  std::chrono::steady_clock::time_point timeMark_;
  double nanos_ = 0;
};

c4_View IntTable(int rows, uint32_t seed) {
  c4_View v(kInt);
  v.SetSize(rows);
  std::mt19937 rng(seed);
  for (int i = 0; i < rows; ++i) v[i][kInt].SetInt(static_cast<int32_t>(rng()));
  return v;
}

constexpr int kAppendRows = 10000000;
constexpr int kTableRows = 1000000;

void BM_AppendInt(benchmark::State& state) {
  RowCounters counters(state);
  for (auto _ : state) {
    state.PauseTiming();
    c4_View v(kInt);
    c4_Row row;
    row[kInt].SetInt(0);
    state.ResumeTiming();
    counters.Start();
    for (int i = 0; i < kAppendRows; ++i) {
      row[kInt].SetInt(i);
      v.Add(row);
    }
    counters.Stop();
    state.PauseTiming();
    Check(v.GetSize() == kAppendRows && v[kAppendRows - 1][kInt].GetInt() == kAppendRows - 1,
          "append");
    state.ResumeTiming();
  }
  counters.Finish(kAppendRows);
}

c4_View& AppendedTable() {
  static c4_View* v = [] {
    auto* t = new c4_View(kInt);
    t->SetSize(kAppendRows);
    for (int i = 0; i < kAppendRows; ++i) (*t)[i][kInt].SetInt(i);
    return t;
  }();
  return *v;
}

constexpr int64_t kAppendSum = int64_t{kAppendRows} * (kAppendRows - 1) / 2;

void BM_SumThroughView(benchmark::State& state) {
  c4_View& v = AppendedTable();
  RowCounters counters(state);
  counters.Start();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0, n = v.GetSize(); i < n; ++i) sum += v[i][kInt].GetInt();
    Check(sum == kAppendSum, "sum through value references");
    benchmark::DoNotOptimize(sum);
  }
  counters.Stop();
  counters.Finish(kAppendRows);
}

void BM_SumThroughGetItem(benchmark::State& state) {
  c4_View& v = AppendedTable();
  RowCounters counters(state);
  counters.Start();
  c4_Bytes value;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0, n = v.GetSize(); i < n; ++i) {
      v.GetItem(i, 0, value);
      int32_t x;
      std::memcpy(&x, value.Contents(), sizeof x);
      sum += x;
    }
    Check(sum == kAppendSum, "sum through GetItem");
    benchmark::DoNotOptimize(sum);
  }
  counters.Stop();
  counters.Finish(kAppendRows);
}

void BM_RandomSet(benchmark::State& state) {
  c4_View v = IntTable(kTableRows, 1);  // values of all 32 bits: no widening
  std::mt19937 rng(2);
  RowCounters counters(state);
  counters.Start();
  int lastRow = 0;
  int32_t lastValue = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTableRows; ++i) {
      lastRow = static_cast<int>(rng() % kTableRows);
      lastValue = static_cast<int32_t>(rng());
      v[lastRow][kInt].SetInt(lastValue);
    }
  }
  counters.Stop();
  counters.Finish(kTableRows);
  Check(v[lastRow][kInt].GetInt() == lastValue, "random set");
}

template <bool kRandom>
void BM_InsertInto(benchmark::State& state) {
  const int inserts = kRandom ? 10000 : 100000;
  RowCounters counters(state);
  for (auto _ : state) {
    state.PauseTiming();
    c4_View v = IntTable(kTableRows, 3);
    c4_Row row;
    row[kInt].SetInt(-7);
    std::mt19937 rng(4);
    state.ResumeTiming();
    counters.Start();
    int at = 0;
    for (int i = 0; i < inserts; ++i) {
      int size = v.GetSize();
      at = kRandom ? static_cast<int>(rng() % (size + 1)) : size / 2;
      v.InsertAt(at, row);
    }
    counters.Stop();
    state.PauseTiming();
    Check(v.GetSize() == kTableRows + inserts && v[at][kInt].GetInt() == -7, "insert");
    state.ResumeTiming();
  }
  counters.Finish(inserts);
}

// Short texts of 5 to 12 characters.
void ShortText(int i, char (&buf)[16]) { std::snprintf(buf, sizeof buf, "s%d", i * 7 + 1000); }

void BM_AppendText(benchmark::State& state) {
  RowCounters counters(state);
  for (auto _ : state) {
    state.PauseTiming();
    c4_View v(kText);
    c4_Row row;
    row[kText].SetString("");
    char buf[16];
    state.ResumeTiming();
    counters.Start();
    for (int i = 0; i < kTableRows; ++i) {
      ShortText(i, buf);
      row[kText].SetString(buf);
      v.Add(row);
    }
    counters.Stop();
    state.PauseTiming();
    ShortText(kTableRows - 1, buf);
    Check(std::strcmp(v[kTableRows - 1][kText].GetString(), buf) == 0, "append text");
    state.ResumeTiming();
  }
  counters.Finish(kTableRows);
}

void BM_ReadText(benchmark::State& state) {
  c4_View v(kText);
  c4_Row row;
  char buf[16];
  size_t expected = 0;
  for (int i = 0; i < kTableRows; ++i) {
    ShortText(i, buf);
    expected += std::strlen(buf);
    row[kText].SetString(buf);
    v.Add(row);
  }
  RowCounters counters(state);
  counters.Start();
  for (auto _ : state) {
    size_t total = 0;
    for (int i = 0; i < kTableRows; ++i) total += std::strlen(v[i][kText].GetString());
    Check(total == expected, "read text");
    benchmark::DoNotOptimize(total);
  }
  counters.Stop();
  counters.Finish(kTableRows);
}

void BM_SortInt(benchmark::State& state) {
  c4_View v = IntTable(kTableRows, 5);
  RowCounters counters(state);
  counters.Start();
  bool checked = false;
  for (auto _ : state) {
    c4_View sorted = c4_Sort(v);
    benchmark::DoNotOptimize(sorted.GetSize());
    if (!checked) {
      state.PauseTiming();
      for (int i = 1; i < kTableRows; ++i)
        Check(sorted[i - 1][kInt].GetInt() <= sorted[i][kInt].GetInt(), "sort order");
      checked = true;
      state.ResumeTiming();
    }
  }
  counters.Stop();
  counters.Finish(kTableRows);
}

void BM_FillPresizedText(benchmark::State& state) {
  RowCounters counters(state);
  for (auto _ : state) {
    state.PauseTiming();
    c4_View v(kText);
    v.SetSize(kTableRows);
    char buf[16];
    state.ResumeTiming();
    counters.Start();
    for (int i = 0; i < kTableRows; ++i) {
      ShortText(i, buf);
      v[i][kText].SetString(buf);
    }
    counters.Stop();
    state.PauseTiming();
    for (int i : {0, kTableRows / 2, kTableRows - 1}) {
      ShortText(i, buf);
      Check(std::strcmp(v[i][kText].GetString(), buf) == 0, "fill presized text");
    }
    state.ResumeTiming();
  }
  counters.Finish(kTableRows);
}

void BM_RandomSetText(benchmark::State& state) {
  constexpr int kSets = 20000;
  c4_View v(kText);
  c4_Row row;
  char buf[16];
  for (int i = 0; i < kTableRows; ++i) {
    ShortText(i, buf);
    row[kText].SetString(buf);
    v.Add(row);
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, kTableRows - 1);
  RowCounters counters(state);
  counters.Start();
  int last = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSets; ++k) {
      last = pick(rng);
      ShortText(last, buf);
      if (k % 2) std::strcat(buf, "x");
      v[last][kText].SetString(buf);
    }
  }
  counters.Stop();
  ShortText(last, buf);
  if ((kSets - 1) % 2) std::strcat(buf, "x");
  Check(std::strcmp(v[last][kText].GetString(), buf) == 0, "random set text");
  counters.Finish(kSets);
}

}  // namespace

BENCHMARK(BM_AppendInt)->Name("1.append_10M_I")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumThroughView)->Name("2.sum_10M_I_view")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumThroughGetItem)->Name("3.sum_10M_I_getitem")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomSet)->Name("4.random_set_1M_I")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertInto<false>)
    ->Name("5.insert_middle_1M_I")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertInto<true>)
    ->Name("6.insert_random_1M_I")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendText)->Name("7.append_1M_S")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadText)->Name("8.read_1M_S")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortInt)->Name("9.sort_1M_I")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPresizedText)->Name("10.fill_presized_1M_S")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomSetText)->Name("11.random_set_1M_S")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
