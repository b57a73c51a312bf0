// Engine against SQLite's C API, side by side in one run.
//
// Table t of 1 million rows (id:I ascending from 0, val:D, name:S of 8 to 16
// lower-case letters, fixed seed) on both sides.  SQLite runs with
// PRAGMA synchronous=FULL, one transaction per batch, id as INTEGER PRIMARY
// KEY (its fastest keyed layout).  Names are lower case only, so our
// case-insensitive string order and SQLite's binary order agree.
//
// Every measurement is a Google Benchmark case of one iteration with manual
// timing, repeated (--repetitions, default 5); the median of the
// repetitions goes into a tab-separated results file that the driver
// (run.tcl) merges into the table:
//
//   key  operation  unit  ours  peer  target
//
// Usage: compare_engine WORKDIR RESULTS.tsv [--repetitions=N] [--rows=N]
//        [--keep] [benchmark options]
// --keep leaves the datafiles in WORKDIR (ours.cv, peer.sqlite, and the
// 10k-row ours-small.cv, peer-small.sqlite) for profiling.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/handler.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/storage.h"
#include "views/view_ops.h"

// Times the same table operations through c4_View and c4_Storage and through SQLite, then writes
// the medians as tab-separated lines. main parses the options, fills the global name and value
// vectors, writes the datafiles and runs the registered cases. The cases push their seconds into
// gSamples under a key ending in ".ours" or ".peer", and Line reads them back once the run is
// over. The order is fixed: gDir and gRows come first, then MakeData, then the files, because
// Ours() and Peer() open theirs on first use and keep them open. Many cases compare their result
// with a known answer and end the process through Die on a mismatch.
extern char** environ;

namespace {

// Row count of the large files. --rows changes it before any data is made, with a floor of 2 *
// kSmallRows = 20000, so the small files, which hold a prefix of the same rows, find enough
// values.
int gRows = 1000000;
constexpr int kSmallRows = 10000;
// The lookup cases divide their time by this, so a sample is the cost of one lookup, not of the
// batch.
constexpr int kLookups = 100000;
constexpr int kReopens = 20;
// Used both to create the table and to reopen it, so writer and readers agree on it. The SQLite
// table declares the same three columns in the same order.
const char* const kLayout = "t[id:I,val:D,name:S]";

std::string gDir;
// Indexed by row id, as is gVals. PeerWrite hands SQLite pointers into these strings, so they must
// not change while an insert runs.
std::vector<std::string> gNames;
// Names of 9 to 14 letters: their sizes (10 to 15 bytes with the NUL) pack
// at 4 bits, where the 8 to 16 letters of gNames need 8.
std::vector<std::string> gShortNames;
std::vector<double> gVals;
std::map<std::string, std::vector<double>> gSamples;  // key -> seconds

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// std::exit does not unwind the stack, so the removals at the end of a case or of main are skipped
// and the files stay in the work directory.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "compare_engine: %s\n", what.c_str());
  std::exit(1);
}

// Stores the time twice: for Google Benchmark, which needs it under UseManualTime, and in gSamples
// for the results table. The checks that follow a call to this are therefore not timed.
void Record(benchmark::State& state, const std::string& key, double seconds) {
  state.SetIterationTime(seconds);
  gSamples[key].push_back(seconds);
}

// Takes a copy, so sorting leaves the caller's samples in recording order. An even count averages
// the two middle values: 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5. No samples gives -1, which no
// measured time can be.
double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Path(const char* name) { return gDir + "/" + name; }

// All values come from one generator, so the order of the draws is part of the data: an extra draw
// shifts everything after it. The standard fixes the output of mt19937 but not of the
// distributions, so the same data is only certain with the same standard library.
void MakeData() {
  std::mt19937 rng(20261221);
  // Both bounds of an integer distribution are inclusive, so 8, 16, 'a' and 'z' can all occur.
  std::uniform_int_distribution<int> len(8, 16), shortLen(9, 14), letter('a', 'z');
  std::uniform_real_distribution<double> val(0.0, 1000.0);
  gNames.resize(gRows);
  gVals.resize(gRows);
  for (int i = 0; i < gRows; ++i) {
    std::string& s = gNames[i];
    s.resize(len(rng));
    for (char& c : s) c = static_cast<char>(letter(rng));
    gVals[i] = val(rng);
  }
  // Drawn after the first loop has finished, so these draws do not influence gNames or gVals.
  gShortNames.resize(gRows);
  for (int i = 0; i < gRows; ++i) {
    std::string& s = gShortNames[i];
    s.resize(shortLen(rng));
    for (char& c : s) c = static_cast<char>(letter(rng));
  }
}

// Size in bytes, or -1 if stat fails.
long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// --- our side ---

struct Props {
  c4_Property id{'I', "id"};
  c4_Property val{'D', "val"};
  c4_Property name{'S', "name"};
};

// Builds the properties on the first call and returns the same objects afterwards, so the loops do
// not construct a property per row.
const Props& P() {
  static Props p;
  return p;
}

// Writes rows [0, n) into a new file and commits; returns false on failure.
bool OursWrite(const std::string& path, int n, const std::vector<std::string>& names = gNames) {
  // A file left from an earlier run would be opened with its rows still in it, and Add would
  // append behind them. The result is ignored because the file need not exist.
  std::remove(path.c_str());
  c4_Storage st(path.c_str(), kModeReadWrite);
  c4_View v = st.ViewAs(kLayout);
  // One row object serves every pass. All three fields are set again before each Add, so nothing
  // carries over from the row before.
  c4_Row r;
  for (int i = 0; i < n; ++i) {
    r[P().id].SetInt(i);
    r[P().val].SetDouble(gVals[i]);
    // names needs at least n entries, as does gVals; the small files simply use the first 10000.
    r[P().name].SetString(names[i].c_str());
    v.Add(r);
  }
  // The result is computed before the view and the storage are destroyed, so a caller that times
  // this function also times the close.
  return st.Commit();
}

// A read-only storage kept open for the scans, searches and sort.
struct OursReader {
  // Must be declared before v: members are initialized in this order, v is obtained from st, and
  // on destruction v goes first.
  c4_Storage st;
  c4_View v;
  explicit OursReader(const std::string& path)
      : st(path.c_str(), kModeReadOnly), v(st.ViewAs(kLayout)) {}
};

// The first call opens the file, so ours.cv must have been written by then. The cases fetch the
// view before their loop, which keeps the open out of their timings.
OursReader& Ours() {
  static OursReader r(Path("ours.cv"));
  return r;
}

// --- SQLite side ---

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied into msg before its buffer is released. SQLite allocated that buffer,
    // so it has to go back through sqlite3_free.
    std::string msg = std::string(sql) + ": " + (err ? err : "?");
    sqlite3_free(err);
    Die(msg);
  }
}

// Returns only on success, so callers need no check. The caller closes the handle, except for the
// shared one in Peer().
sqlite3* Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) Die("cannot open " + path);
  return db;
}

// The -1 makes SQLite read the text up to its NUL. The caller must finalize the statement before
// closing the connection, since sqlite3_close refuses while statements are still open.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  return st;
}

// Writes the same ids, values and names as OursWrite does with its default names. Failures end in
// Die, so there is no result to check.
void PeerWrite(const std::string& path, int n) {
  std::remove(path.c_str());
  // SQLite would take a rollback journal left by an interrupted run as belonging to the new file
  // and might try to play it back.
  std::remove((path + "-journal").c_str());
  sqlite3* db = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Has to come before BEGIN, as SQLite does not change this setting inside a transaction. It
  // belongs to the connection and is not stored in the file, so each writing connection sets it
  // again.
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, val REAL, name TEXT)");
  // Without an explicit transaction every INSERT would commit, and sync, on its own.
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO t VALUES(?,?,?)");
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_double(ins, 2, gVals[i]);
    // SQLITE_STATIC promises that the bytes stay valid, so SQLite makes no copy. That holds
    // because gNames is not touched after MakeData.
    sqlite3_bind_text(ins, 3, gNames[i].data(), static_cast<int>(gNames[i].size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    // A statement that has been stepped must be reset before its parameters can be bound again.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// One read-only connection shared by the scan, select, lookup and sort cases, so pages it has
// cached can serve later queries too.
sqlite3* Peer() {
  static sqlite3* db = Open(Path("peer.sqlite"), SQLITE_OPEN_READONLY);
  return db;
}

// --- benchmark bodies ---

void BM_InsertOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The timed part covers removing an old file, adding the rows, the commit and the close.
    if (!OursWrite(Path("ours-insert.cv"), gRows)) Die("commit failed");
    Record(state, "insert.ours", Since(t0));
  }
  std::remove(Path("ours-insert.cv").c_str());
}

void BM_InsertPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Covers the same span as on our side, plus creating the table and preparing the insert.
    PeerWrite(Path("peer-insert.sqlite"), gRows);
    Record(state, "insert.peer", Since(t0));
  }
  std::remove(Path("peer-insert.sqlite").c_str());
}

void BM_ScanIdOurs(benchmark::State& state) {
  c4_View& v = Ours().v;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int64_t sum = 0;
    int n = v.GetSize();
    for (int i = 0; i < n; ++i) sum += v[i][P().id].GetInt();
    // Makes the compiler treat the sum as used, so the loop cannot be dropped or moved out of the
    // timed part.
    benchmark::DoNotOptimize(sum);
    Record(state, "scan_id.ours", Since(t0));
    // The ids 0 to n - 1 add up to n(n - 1) / 2, which is 499999500000 for 1 million rows. That
    // exceeds 32 bits, hence the cast before the multiplication.
    if (sum != static_cast<int64_t>(gRows) * (gRows - 1) / 2) Die("wrong id sum");
  }
}

// The same sums through the column's handler (c4_Sequence::HandlerAt):
// what the column format itself costs, without the per-value row and
// property machinery of c4_ValueRef.
// Elem is the stored value's type (int32_t for I, double for D).
template <typename Elem, typename Sum>
Sum HandlerSum(c4_View& v, const c4_Property& prop) {
  c4_Sequence* seq = v.Sequence();
  // The column index is looked up once, before the loop, so the loop itself pays only for Get and
  // the copy.
  c4_Handler& h = seq->HandlerAt(seq->PropIndex(prop.Id()));
  Sum sum = 0;
  int n = v.GetSize();
  for (int i = 0; i < n; ++i) {
    int len = 0;
    const void* p = h.Get(i, len);
    Elem x{};
    // memcpy asks for no alignment of p. A value shorter than Elem is not read at all and counts
    // as zero.
    if (len >= static_cast<int>(sizeof x)) std::memcpy(&x, p, sizeof x);
    sum += x;
  }
  return sum;
}

void BM_ScanIdHandler(benchmark::State& state) {
  c4_View& v = Ours().v;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int64_t sum = HandlerSum<int32_t, int64_t>(v, P().id);
    benchmark::DoNotOptimize(sum);
    Record(state, "scan_id_handler.ours", Since(t0));
    if (sum != static_cast<int64_t>(gRows) * (gRows - 1) / 2) Die("wrong id sum (handler)");
  }
}

void BM_ScanValHandler(benchmark::State& state) {
  c4_View& v = Ours().v;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double sum = HandlerSum<double, double>(v, P().val);
    benchmark::DoNotOptimize(sum);
    Record(state, "scan_val_handler.ours", Since(t0));
  }
}

// Prepares, steps once and finalizes, so callers time the whole query. Reading the id sum as a
// double loses nothing, since it is far below 2^53.
double PeerScalar(const char* sql) {
  sqlite3_stmt* st = Prepare(Peer(), sql);
  if (sqlite3_step(st) != SQLITE_ROW) Die(sqlite3_errmsg(Peer()));
  double r = sqlite3_column_double(st, 0);
  sqlite3_finalize(st);
  return r;
}

void BM_ScanIdPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    double sum = PeerScalar("SELECT sum(id) FROM t");
    benchmark::DoNotOptimize(sum);
    Record(state, "scan_id.peer", Since(t0));
  }
}

void BM_ScanValOurs(benchmark::State& state) {
  c4_View& v = Ours().v;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double sum = 0;
    int n = v.GetSize();
    for (int i = 0; i < n; ++i) sum += v[i][P().val].GetDouble();
    benchmark::DoNotOptimize(sum);
    Record(state, "scan_val.ours", Since(t0));
  }
}

void BM_ScanValPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    double sum = PeerScalar("SELECT sum(val) FROM t");
    benchmark::DoNotOptimize(sum);
    Record(state, "scan_val.peer", Since(t0));
  }
}

// The name of the middle row: at least one match on both sides.
const std::string& Needle() { return gNames[gRows / 2]; }

// How many rows hold that name (names are lower case, so case plays no part).
int NeedleCount() {
  // Counted on the first call and then kept. Both select cases call this after Record, so the
  // count is never timed. Random names can repeat, so the answer may be more than 1.
  static int count = static_cast<int>(std::count(gNames.begin(), gNames.end(), Needle()));
  return count;
}

void BM_SelectNameOurs(benchmark::State& state) {
  c4_View& v = Ours().v;
  for (auto _ : state) {
    auto t0 = Clock::now();
    c4_Row key;
    // The key row carries only the name, so id and val take no part in the match.
    key[P().name].SetString(Needle().c_str());
    int n = c4_Select(v, key).GetSize();
    Record(state, "select_name.ours", Since(t0));
    if (n != NeedleCount()) Die("select found " + std::to_string(n) + " rows");
  }
}

void BM_SelectNamePeer(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    sqlite3_stmt* st = Prepare(Peer(), "SELECT count(*) FROM t WHERE name=?");
    sqlite3_bind_text(st, 1, Needle().c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) Die(sqlite3_errmsg(Peer()));
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    Record(state, "select_name.peer", Since(t0));
    if (n != NeedleCount()) Die("peer select found " + std::to_string(n) + " rows");
  }
}

// The fixed seed gives both sides the same keys in the same order. Keys may repeat, but each lies
// in 0 to gRows - 1 and so exists, which is why a miss is treated as an error.
std::vector<int> LookupKeys() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, gRows - 1);
  std::vector<int> keys(kLookups);
  for (int& k : keys) k = pick(rng);
  return keys;
}

// Binary search on the sorted id column, then the row's val.
void BM_LookupOurs(benchmark::State& state) {
  c4_View& v = Ours().v;
  std::vector<int> keys = LookupKeys();
  for (auto _ : state) {
    auto t0 = Clock::now();
    c4_Row key;
    double sum = 0;
    for (int k : keys) {
      key[P().id].SetInt(k);
      int pos = 0;
      // Ids are unique, so exactly one match is expected. pos receives its row, which the next
      // line reads.
      if (v.Locate(key, &pos) != 1) Die("lookup missed");
      sum += v[pos][P().val].GetDouble();
    }
    benchmark::DoNotOptimize(sum);
    Record(state, "lookup.ours", Since(t0) / kLookups);
  }
}

void BM_LookupPeer(benchmark::State& state) {
  std::vector<int> keys = LookupKeys();
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Prepared once per iteration and reused for all keys, so its cost is spread over kLookups
    // lookups.
    sqlite3_stmt* st = Prepare(Peer(), "SELECT val FROM t WHERE id=?");
    double sum = 0;
    for (int k : keys) {
      sqlite3_bind_int(st, 1, k);
      if (sqlite3_step(st) != SQLITE_ROW) Die("peer lookup missed");
      sum += sqlite3_column_double(st, 0);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
    Record(state, "lookup.peer", Since(t0) / kLookups);
  }
}

// Sort and walk the result in order, reading each name.
void BM_SortOurs(benchmark::State& state) {
  c4_View& v = Ours().v;
  // An empty view whose only property is name; it tells c4_SortOn which column to order by.
  c4_View keys(P().name);
  bool checked = false;
  for (auto _ : state) {
    auto t0 = Clock::now();
    c4_View sorted = c4_SortOn(v, keys);
    size_t len = 0;
    int n = sorted.GetSize();
    for (int i = 0; i < n; ++i) len += std::strlen(sorted[i][P().name].GetString());
    benchmark::DoNotOptimize(len);
    Record(state, "sort.ours", Since(t0));
    if (n != gRows) Die("sorted view lost rows");
    if (!checked) {  // once, untimed: a fast but wrong sort must not pass
      std::string prev;
      for (int i = 0; i < n; ++i) {
        // Copied into a string, so the comparison does not depend on how long the returned pointer
        // stays valid.
        std::string cur = sorted[i][P().name].GetString();
        // Only a strictly smaller name is an error, so equal neighbours pass.
        if (cur < prev) Die("sorted view out of order at row " + std::to_string(i));
        prev = std::move(cur);
      }
      checked = true;
    }
  }
}

void BM_SortPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    sqlite3_stmt* st = Prepare(Peer(), "SELECT name FROM t ORDER BY name");
    // Every name is fetched and measured, the same walk over the result as on our side.
    size_t len = 0;
    while (sqlite3_step(st) == SQLITE_ROW) len += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(len);
    Record(state, "sort.peer", Since(t0));
  }
}

// Open, read all values of the middle row, close; averaged over kReopens.
double OursReopen(const std::string& path, int rows,
                  const std::vector<std::string>& names = gNames) {
  auto t0 = Clock::now();
  size_t check = 0;
  for (int k = 0; k < kReopens; ++k) {
    // The view and storage are local to the pass, so each pass opens the file anew and the close
    // falls inside the timed loop.
    c4_Storage st(path.c_str(), kModeReadOnly);
    c4_View v = st.ViewAs(kLayout);
    c4_RowRef r = v[rows / 2];
    check += static_cast<size_t>(r[P().id].GetInt()) + std::strlen(r[P().name].GetString());
    // val is not part of check, so this is what keeps its read from being optimized away.
    benchmark::DoNotOptimize(r[P().val].GetDouble());
  }
  double t = Since(t0) / kReopens;
  // Each pass adds the row's id and its name's length. With 1 million rows and a 12-letter name
  // that is 20 * (500000 + 12) = 10000240. names must be the vector the file was written from, or
  // the lengths would not match.
  if (check != kReopens * (rows / 2 + names[rows / 2].size())) Die("reopen read a wrong row");
  return t;
}

double PeerReopen(const std::string& path, int rows) {
  auto t0 = Clock::now();
  size_t check = 0;
  for (int k = 0; k < kReopens; ++k) {
    // A new connection per pass starts without the cached pages and schema of the one before.
    sqlite3* db = Open(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = Prepare(db, "SELECT id,val,name FROM t WHERE id=?");
    sqlite3_bind_int(st, 1, rows / 2);
    if (sqlite3_step(st) != SQLITE_ROW) Die("peer reopen missed");
    check += static_cast<size_t>(sqlite3_column_int(st, 0)) +
             std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    benchmark::DoNotOptimize(sqlite3_column_double(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  double t = Since(t0) / kReopens;
  if (check != kReopens * (rows / 2 + gNames[rows / 2].size())) Die("peer reopen read a wrong row");
  return t;
}

void BM_ReopenOurs(benchmark::State& state) {
  for (auto _ : state) Record(state, "reopen.ours", OursReopen(Path("ours.cv"), gRows));
}
void BM_ReopenPeer(benchmark::State& state) {
  for (auto _ : state) Record(state, "reopen.peer", PeerReopen(Path("peer.sqlite"), gRows));
}
// The small files hold the first 10000 rows of the same data, so the middle row is 5000 and its
// name is still found in gNames.
void BM_ReopenSmallOurs(benchmark::State& state) {
  for (auto _ : state) Record(state, "reopen_small.ours", OursReopen(Path("ours-small.cv"), kSmallRows));
}
void BM_ReopenSmallPeer(benchmark::State& state) {
  for (auto _ : state) Record(state, "reopen_small.peer", PeerReopen(Path("peer-small.sqlite"), kSmallRows));
}
// The same with names of 9 to 14 letters (sizes packed at 4 bits).
void BM_ReopenShortOurs(benchmark::State& state) {
  for (auto _ : state)
    Record(state, "reopen914.ours", OursReopen(Path("ours-914.cv"), gRows, gShortNames));
}
void BM_ReopenShortSmallOurs(benchmark::State& state) {
  for (auto _ : state)
    Record(state, "reopen914_small.ours", OursReopen(Path("ours-914-small.cv"), kSmallRows, gShortNames));
}

// Replaces an existing target. The error_code form reports failure without throwing, so it ends in
// Die like the others.
void CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) Die("cannot copy " + from + ": " + ec.message());
}

// One value of the middle row changed and committed, on a copy of the
// 1M-row file opened once (the open is not timed).
void BM_UpdateOurs(benchmark::State& state) {
  // Working on a copy leaves ours.cv unchanged for the cases that read it.
  CopyFile(Path("ours.cv"), Path("ours-update.cv"));
  {
    // Lives in its own block, so the storage is closed before the file is removed below.
    c4_Storage st(Path("ours-update.cv").c_str(), kModeReadWrite);
    c4_View v = st.ViewAs(kLayout);
    double x = 1.5;
    for (auto _ : state) {
      auto t0 = Clock::now();
      v[gRows / 2][P().val].SetDouble(x);
      if (!st.Commit()) Die("update commit failed");
      Record(state, "update.ours", Since(t0));
      // Changes the value for a further iteration, so it would not commit what is already stored.
      x += 1;
    }
  }
  std::remove(Path("ours-update.cv").c_str());
}

void BM_UpdatePeer(benchmark::State& state) {
  CopyFile(Path("peer.sqlite"), Path("peer-update.sqlite"));
  sqlite3* db = Open(Path("peer-update.sqlite"), SQLITE_OPEN_READWRITE);
  Exec(db, "PRAGMA synchronous=FULL");
  sqlite3_stmt* up = Prepare(db, "UPDATE t SET val=? WHERE id=?");
  double x = 1.5;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // BEGIN and COMMIT are inside the timed part, because the commit is what is being measured.
    Exec(db, "BEGIN");
    sqlite3_bind_double(up, 1, x);
    sqlite3_bind_int(up, 2, gRows / 2);
    if (sqlite3_step(up) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(up);
    Exec(db, "COMMIT");
    Record(state, "update.peer", Since(t0));
    x += 1;
  }
  sqlite3_finalize(up);
  sqlite3_close(db);
  std::remove(Path("peer-update.sqlite").c_str());
}

// One-value commits at kCommitRows rows, ours (plain and into an aside
// storage) and SQLite's, interleaved in one loop: the disk is shared and
// drifts, so the sides see the same conditions. Each repetition does
// kCommits rounds; every commit is one sample.
constexpr int kCommitRows = 100000;
// Rounds per repetition: with the default 5 repetitions, each commit key collects 5 * 20 = 100
// samples.
constexpr int kCommits = 20;

// Writes the base files once per process and gives each repetition fresh copies. It fills gSamples
// directly instead of calling Record, because one iteration yields many samples but may set only
// one iteration time.
void BM_Commit100k(benchmark::State& state) {
  static bool written = false;
  if (!written) {
    if (!OursWrite(Path("ours-100k.cv"), kCommitRows)) Die("cannot write ours-100k.cv");
    PeerWrite(Path("peer-100k.sqlite"), kCommitRows);
    written = true;
  }
  CopyFile(Path("ours-100k.cv"), Path("ours-commit.cv"));
  CopyFile(Path("ours-100k.cv"), Path("ours-aside-data.cv"));
  // The aside storage must start empty, or it would bring along the changes of an earlier
  // repetition.
  std::remove(Path("ours-aside.cv").c_str());
  CopyFile(Path("peer-100k.sqlite"), Path("peer-commit.sqlite"));
  long asideBytes = 0;
  {
    c4_Storage plain(Path("ours-commit.cv").c_str(), kModeReadWrite);
    c4_View pv = plain.ViewAs(kLayout);
    c4_Storage data(Path("ours-aside-data.cv").c_str(), kModeReadOnly);
    c4_Storage aside(Path("ours-aside.cv").c_str(), kModeReadWrite);
    // data is opened read-only, so its changes go to the aside storage and ours-aside-data.cv is
    // left as it was.
    data.UseAside(aside);
    c4_View av = data.ViewAs(kLayout);
    sqlite3* db = Open(Path("peer-commit.sqlite"), SQLITE_OPEN_READWRITE);
    Exec(db, "PRAGMA synchronous=FULL");
    sqlite3_stmt* up = Prepare(db, "UPDATE t SET val=? WHERE id=?");
    // Untimed warm-up: the first commit of each side sets up its files.
    pv[0][P().val].SetDouble(-1);
    av[0][P().val].SetDouble(-1);
    if (!plain.Commit() || !data.Commit() || !aside.Commit()) Die("commit failed");
    // Taken after the warm-up, so the initial set-up of the aside file does not count as growth.
    long asideStart = FileSize(Path("ours-aside.cv"));
    for (auto _ : state) {
      double total = 0;
      for (int k = 0; k < kCommits; ++k) {
        // Spreads the updates over the table: k = 0, 1, 13 give rows 13, 7932 and 2960. 7919
        // shares no factor with 100000, so the rows within a repetition are all different.
        int row = static_cast<int>((k * 7919L + 13) % kCommitRows);
        double x = k + 0.5;
        auto t0 = Clock::now();
        pv[row][P().val].SetDouble(x);
        if (!plain.Commit()) Die("plain commit failed");
        double a = Since(t0);
        // The clock restarts for each side, so a, b and c do not overlap, and all three write the
        // same value to the same row.
        t0 = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_bind_double(up, 1, x);
        sqlite3_bind_int(up, 2, row);
        if (sqlite3_step(up) != SQLITE_DONE) Die(sqlite3_errmsg(db));
        sqlite3_reset(up);
        Exec(db, "COMMIT");
        double b = Since(t0);
        t0 = Clock::now();
        av[row][P().val].SetDouble(x);
        // Both commits belong to the cost: data's comes first, and aside's follows to write its
        // own file.
        if (!data.Commit() || !aside.Commit()) Die("aside commit failed");
        double c = Since(t0);
        gSamples["commit100k.ours"].push_back(a);
        gSamples["commit100k.peer"].push_back(b);
        gSamples["aside100k.ours"].push_back(c);
        gSamples["aside100k.peer"].push_back(a);  // against our plain commit
        total += a + b + c;
      }
      state.SetIterationTime(total);
    }
    asideBytes = FileSize(Path("ours-aside.cv")) - asideStart;
    sqlite3_finalize(up);
    sqlite3_close(db);
  }
  // Bytes to KB per commit: growth of 163840 bytes over 20 commits is 160 / 20 = 8 KB. This is a
  // size, not a time, so Line prints it with scale 1.
  gSamples["aside_growth.ours"].push_back(asideBytes / 1024.0 / (kCommits * state.iterations()));
  for (const char* f : {"ours-commit.cv", "ours-aside-data.cv", "ours-aside.cv", "peer-commit.sqlite"})
    std::remove(Path(f).c_str());
}

// --- physical limits: the same bytes copied in memory, and cat of the file ---

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file is read before the loop, so only the copy between two memory buffers is timed.
void MemcpyFile(benchmark::State& state, const std::string& key, const std::string& path) {
  std::vector<char> src = ReadAll(path);
  std::vector<char> dst(src.size(), 1);  // touched, so no page faults are timed
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), src.size());
    // Tells the compiler that memory may be observed here, so it cannot discard a copy whose
    // result is never read.
    benchmark::ClobberMemory();
    Record(state, key, Since(t0));
  }
}

void CatFile(benchmark::State& state, const std::string& key, const std::string& path) {
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Opens /dev/null as descriptor 1, the child's standard output.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"cat", path.c_str(), nullptr};
    auto t0 = Clock::now();
    pid_t pid;
    // posix_spawnp returns an error number instead of setting errno, so any non-zero value is a
    // failure. It finds cat through PATH, and the start of the process is part of the time.
    if (posix_spawnp(&pid, "cat", &fa, nullptr, const_cast<char**>(argv), environ) != 0) Die("cannot run cat");
    int status = 0;
    // Waits for cat to exit, so the time covers reading the whole file.
    waitpid(pid, &status, 0);
    Record(state, key, Since(t0));
    posix_spawn_file_actions_destroy(&fa);
  }
}

void BM_MemcpyOurs(benchmark::State& s) { MemcpyFile(s, "memcpy.ours", Path("ours.cv")); }
void BM_MemcpyPeer(benchmark::State& s) { MemcpyFile(s, "memcpy.peer", Path("peer.sqlite")); }
void BM_CatOurs(benchmark::State& s) { CatFile(s, "cat.ours", Path("ours.cv")); }
void BM_CatPeer(benchmark::State& s) { CatFile(s, "cat.peer", Path("peer.sqlite")); }

void Register(int reps) {
  struct Case {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  const Case cases[] = {
      {"insert/ours", BM_InsertOurs},           {"insert/peer", BM_InsertPeer},
      {"scan_id/ours", BM_ScanIdOurs},          {"scan_id/peer", BM_ScanIdPeer},
      {"scan_val/ours", BM_ScanValOurs},        {"scan_val/peer", BM_ScanValPeer},
      {"scan_id_handler/ours", BM_ScanIdHandler}, {"scan_val_handler/ours", BM_ScanValHandler},
      {"select_name/ours", BM_SelectNameOurs},  {"select_name/peer", BM_SelectNamePeer},
      {"lookup/ours", BM_LookupOurs},           {"lookup/peer", BM_LookupPeer},
      {"sort/ours", BM_SortOurs},               {"sort/peer", BM_SortPeer},
      {"reopen/ours", BM_ReopenOurs},           {"reopen/peer", BM_ReopenPeer},
      {"reopen_small/ours", BM_ReopenSmallOurs}, {"reopen_small/peer", BM_ReopenSmallPeer},
      {"reopen914/ours", BM_ReopenShortOurs},   {"reopen914_small/ours", BM_ReopenShortSmallOurs},
      {"commit100k/interleaved", BM_Commit100k},
      {"update/ours", BM_UpdateOurs},           {"update/peer", BM_UpdatePeer},
      {"memcpy/ours", BM_MemcpyOurs},           {"memcpy/peer", BM_MemcpyPeer},
      {"cat/ours", BM_CatOurs},                 {"cat/peer", BM_CatPeer},
  };
  // One iteration per call means each repetition runs a case function from its start, set-up
  // included. Both sides are separate cases, so a benchmark filter can leave one out, and Line
  // then prints "-" for it.
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(c.name, c.fn)
        ->Iterations(1)
        ->Repetitions(reps)
        ->UseManualTime()
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

// Six significant digits, so 123.456789 becomes "123.457".
std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// One table line; a missing side (filtered out) is written as "-".
void Line(std::ofstream& out, const char* key, const std::string& op, const char* unit, double scale,
          const char* target) {
  // Looks up "key.ours" or "key.peer" and converts the median to the line's unit: 0.25 s with
  // scale 1e3 prints 250 for ms.
  auto side = [&](const char* which) {
    auto it = gSamples.find(std::string(key) + "." + which);
    return it == gSamples.end() ? std::string("-") : Num(Median(it->second) * scale);
  };
  out << "engine." << key << '\t' << op << '\t' << unit << '\t' << side("ours") << '\t' << side("peer") << '\t'
      << target << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: compare_engine WORKDIR RESULTS.tsv [--repetitions=N] [--rows=N] [--keep] [benchmark options]\n");
    return 2;
  }
  gDir = argv[1];
  std::string results = argv[2];
  int reps = 5;
  bool keep = false;
  // The library expects the program name first. Options not recognized below are collected here
  // and passed on to it.
  std::vector<char*> args = {argv[0]};
  for (int i = 3; i < argc; ++i) {
    // 14 is the length of the prefix, so atoi sees only the number. Zero, a negative number or
    // text that is no number ends up as 1 repetition; --rows is clamped the same way to at least
    // 20000.
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0)
      reps = std::max(1, std::atoi(argv[i] + 14));
    else if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else if (std::strncmp(argv[i], "--rows=", 7) == 0)
      gRows = std::max(2 * kSmallRows, std::atoi(argv[i] + 7));
    else
      args.push_back(argv[i]);
  }
  int bargc = static_cast<int>(args.size());
  benchmark::Initialize(&bargc, args.data());

  // Needs the final gRows and must come before any file is written, since both writers read the
  // vectors filled here.
  MakeData();
  // The files every read-side case works on, written once, untimed.
  if (!OursWrite(Path("ours.cv"), gRows) || !OursWrite(Path("ours-small.cv"), kSmallRows) ||
      !OursWrite(Path("ours-914.cv"), gRows, gShortNames) ||
      !OursWrite(Path("ours-914-small.cv"), kSmallRows, gShortNames))
    Die("cannot write our datafiles in " + gDir);
  PeerWrite(Path("peer.sqlite"), gRows);
  PeerWrite(Path("peer-small.sqlite"), kSmallRows);
  // Both files are complete and closed by now, and the cases that change data work on copies, so
  // these sizes hold for the whole run.
  long oursSize = FileSize(Path("ours.cv")), peerSize = FileSize(Path("peer.sqlite"));

  Register(reps);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Opened only after the run, so a run that ends in Die leaves an earlier results file untouched.
  std::ofstream out(results);
  std::string rows = gRows == 1000000 ? "1M" : std::to_string(gRows);
  Line(out, "insert", "bulk insert " + rows + " rows + commit", "ms", 1e3, "ratio<=0.5");
  Line(out, "scan_id", "full scan summing id", "ms", 1e3, "ratio<=0.2");
  Line(out, "scan_val", "scan summing val", "ms", 1e3, "ratio<=0.2");
  // The handler loops are compared with the same SQLite sums.
  for (const char* k : {"scan_id", "scan_val"}) {
    // There is no separate SQLite case for the handler loops, so the scan samples are copied under
    // the handler key. If the SQLite scan was filtered out, nothing is added and the column shows
    // "-".
    auto peer = gSamples.find(std::string(k) + ".peer");
    if (peer != gSamples.end()) gSamples[std::string(k) + "_handler.peer"] = peer->second;
  }
  Line(out, "scan_id_handler", "full scan summing id, column handler loop", "ms", 1e3, "ratio<=0.2");
  Line(out, "scan_val_handler", "scan summing val, column handler loop", "ms", 1e3, "ratio<=0.2");
  Line(out, "select_name", "equality select on name", "ms", 1e3, "ratio<=0.2");
  Line(out, "lookup", "keyed lookup of id (per lookup)", "us", 1e6, "ratio<=0.333");
  Line(out, "sort", "sort on name + walk in order", "ms", 1e3, "ratio<=1");
  out << "engine.size\tfile size on disk\tMB\t" << Num(oursSize / 1e6) << '\t' << Num(peerSize / 1e6)
      << "\tratio<=0.6\n";
  Line(out, "reopen", "reopen + read middle row (" + rows + " rows)", "us", 1e6, "ours<=50");
  Line(out, "reopen_small", "reopen + read middle row (10k rows)", "us", 1e6, "ours<=50");
  {
    // Independence of file size: the 1M-row reopen over the 10k-row one.
    auto big = gSamples.find("reopen.ours"), small = gSamples.find("reopen_small.ours");
    auto pbig = gSamples.find("reopen.peer"), psmall = gSamples.find("reopen_small.peer");
    // The ratios need all four medians. If one is missing the line is left out entirely, unlike
    // Line, which prints "-".
    if (big != gSamples.end() && small != gSamples.end() && pbig != gSamples.end() && psmall != gSamples.end())
      out << "engine.reopen_growth\treopen time " << rows << " / 10k rows\tx\t"
          << Num(Median(big->second) / Median(small->second)) << '\t'
          << Num(Median(pbig->second) / Median(psmall->second)) << "\tours<=1.5\n";
  }
  Line(out, "reopen914", "reopen + read middle row (" + rows + " rows, names of 9-14)", "us", 1e6, "ours<=50");
  Line(out, "reopen914_small", "reopen + read middle row (10k rows, names of 9-14)", "us", 1e6, "ours<=50");
  // The width cliff: 1M over 10k rows for both name lengths.
  for (const char* k : {"reopen", "reopen914"}) {
    auto big = gSamples.find(std::string(k) + ".ours"), small = gSamples.find(std::string(k) + "_small.ours");
    // Compares only our own two file sizes, so the peer column is always "-".
    if (big != gSamples.end() && small != gSamples.end())
      out << "engine." << k << "_cliff\treopen + middle row " << rows << " / 10k rows, names of "
          << (std::string(k) == "reopen" ? "8-16" : "9-14") << "\tx\t"
          << Num(Median(big->second) / Median(small->second)) << "\t-\tours<=2\n";
  }
  Line(out, "update", "change one value + commit", "ms", 1e3, "ratio<=1");
  Line(out, "commit100k", "one-value commit, 100k rows, interleaved", "ms", 1e3, "ratio<=1");
  Line(out, "aside100k", "one-value commit into an aside storage vs our plain commit, 100k rows", "ms", 1e3,
       "ratio<=1");
  Line(out, "aside_growth", "aside file growth per one-value commit", "KB", 1, "ours<=8");
  Line(out, "memcpy", "limit: memcpy of the datafile's bytes", "ms", 1e3, "-");
  Line(out, "cat", "limit: cat datafile > /dev/null", "ms", 1e3, "-");
  // A failed open or write leaves the stream in a failed state, so one check here covers the lines
  // above.
  if (!out) Die("cannot write " + results);
  // The 100k files exist only if the commit case ran; removing a missing file does no harm.
  // ours.cv and peer.sqlite may still be open through Ours() and Peer(), which POSIX allows.
  if (!keep)
    for (const char* f : {"ours.cv", "ours-small.cv", "peer.sqlite", "peer-small.sqlite", "ours-914.cv",
                          "ours-914-small.cv", "ours-100k.cv", "peer-100k.sqlite"})
      std::remove(Path(f).c_str());
  return 0;
}
