// Persistence: opening, committing and streaming datafiles.
//
//   1. open a datafile of 2, 20 and N MB and read one value: should not grow
//      with the file size (the file is mapped, nothing is read up front)
//   2. commit of a one-value change in a table of R rows: time, and bytes
//      written per commit (counter "bytes")
//   3. commit of R new rows into a new file
//   4. save to and load from a stream of an M MB storage, against copying
//      the same number of bytes
//
// Sizes come from the environment so that a run stays under a minute:
// COLVANE_BENCH_OPEN_MB (N, default 200), COLVANE_BENCH_ROWS (R, default
// 1000000), COLVANE_BENCH_STREAM_MB (M, default 100).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "persist/file_strategy.h"
#include "persist/storage.h"
#include "persist/stream.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

const c4_Property pB('B', "b");
const c4_Property pI('I', "i");
const c4_Property pS('S', "s");
constexpr int kMB = 1 << 20;

std::string TempName(const char* tag) {
  return "/tmp/colvane_bench_" + std::string(tag) + "_" + std::to_string(getpid());
}

// A storage of `mb` megabytes: one byte value of 1 MB per row (memos).
void FillMegabytes(c4_Storage& s, int mb) {
  c4_View v = s.ViewAs("blobs[b:B]");
  std::vector<char> chunk(kMB);
  for (int i = 0; i < mb; ++i) {
    std::memset(chunk.data(), 'a' + i % 26, chunk.size());
    c4_Row r;
    r[pB].SetData(c4_Bytes(chunk.data(), kMB));
    v.Add(r);
  }
}

void BM_OpenAndReadOne(benchmark::State& state) {
  int mb = (int)state.range(0);
  std::string name = TempName("open");
  {
    c4_Storage s(name.c_str(), kModeReadWrite);
    FillMegabytes(s, mb);
    s.ViewAs("small[i:I]").SetSize(1);
    s.Commit();
  }
  for (auto _ : state) {
    c4_Storage s(name.c_str(), kModeReadOnly);
    c4_Bytes value;
    s.ViewAs("blobs[b:B]")[mb / 2][pB].GetData(value);
    benchmark::DoNotOptimize(value.Contents()[kMB - 1]);
  }
  std::remove(name.c_str());
}

// Counts what a commit writes.
class CountingStrategy : public c4_FileStrategy {
 public:
  void WriteAt(int32_t pos, const void* buffer, int length) override {
    written += length;
    c4_FileStrategy::WriteAt(pos, buffer, length);
  }
  void WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) override {
    for (int i = 0; i < count; ++i) written += pieces[i].length;
    c4_FileStrategy::WritePieces(pos, pieces, count);
  }
  int64_t written = 0;
};

void FillRows(c4_Storage& s, int rows) {
  c4_View t = s.ViewAs("t[i:I,s:S]");
  for (int i = 0; i < rows; ++i) {
    c4_Row r;  // appended whole: nothing after it moves
    r[pI].SetInt(i);
    r[pS].SetString(std::to_string(i).c_str());
    t.Add(r);
  }
}

void BM_CommitOneChange(benchmark::State& state) {
  int rows = EnvInt("COLVANE_BENCH_ROWS", 1000000);
  std::string name = TempName("change");
  {
    c4_Storage s(name.c_str(), kModeReadWrite);
    FillRows(s, rows);
    s.Commit();
  }
  CountingStrategy strategy;
  strategy.Open(name.c_str(), 1);
  c4_Storage s(strategy, false, kModeReadWrite);
  c4_View t = s.ViewAs("t[i:I,s:S]");
  int k = 0;
  int64_t commits = 0;
  for (auto _ : state) {
    t[(k * 7919) % rows][pS].SetString(std::to_string(-k).c_str());
    ++k;
    if (!s.Commit()) state.SkipWithError("commit failed");
    ++commits;
  }
  state.counters["bytes"] = benchmark::Counter((double)strategy.written / (double)commits);
  std::remove(name.c_str());
}

void BM_CommitNewRows(benchmark::State& state) {
  int rows = EnvInt("COLVANE_BENCH_ROWS", 1000000);
  std::string name = TempName("rows");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(name.c_str());
    c4_Storage s(name.c_str(), kModeReadWrite);
    FillRows(s, rows);
    state.ResumeTiming();
    if (!s.Commit()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  std::remove(name.c_str());
}

class MemoryStream : public c4_Stream {
 public:
  int Read(void* buffer, int length) override {
    int n = (int)std::min<size_t>(length, bytes.size() - at);
    if (n > 0) std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return n;
  }
  bool Write(const void* buffer, int length) override {
    bytes.insert(bytes.end(), (const char*)buffer, (const char*)buffer + length);
    return true;
  }
  std::vector<char> bytes;
  size_t at = 0;
};

void BM_SaveToStream(benchmark::State& state) {
  c4_Storage s;
  FillMegabytes(s, EnvInt("COLVANE_BENCH_STREAM_MB", 100));
  size_t size = 0;
  for (auto _ : state) {
    MemoryStream out;
    out.bytes.reserve(size);
    s.SaveToStream(out);
    size = out.bytes.size();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

void BM_LoadFromStream(benchmark::State& state) {
  MemoryStream image;
  {
    c4_Storage s;
    FillMegabytes(s, EnvInt("COLVANE_BENCH_STREAM_MB", 100));
    s.SaveToStream(image);
  }
  for (auto _ : state) {
    image.at = 0;
    c4_Storage s;
    if (!s.LoadFromStream(image)) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.bytes.size());
}

void BM_CopySameBytes(benchmark::State& state) {
  size_t size = (size_t)EnvInt("COLVANE_BENCH_STREAM_MB", 100) * kMB;
  std::vector<char> from(size, 'x'), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

}  // namespace

BENCHMARK(BM_OpenAndReadOne)->Arg(2)->Arg(20)->Arg(EnvInt("COLVANE_BENCH_OPEN_MB", 200))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitOneChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitNewRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveToStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
