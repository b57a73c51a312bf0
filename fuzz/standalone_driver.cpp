// Runs a fuzz target without libFuzzer (the g++ builds): every input named
// on the command line (files, or directories of files) once, then -runs=N
// mutations of them chosen by a pseudo-random generator seeded with
// -seed=S, so that a run replays exactly.  Accepts libFuzzer's spelling of
// those options and ignores its others, so one command line serves both.
// Mutations: byte flips and sets, interesting integers, insertions,
// deletions, truncation, and copies of chunks within the input.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A xorshift generator. A zero state would yield zeros for ever, so s must start nonzero.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives a number from 0 to n - 1. For n of 0 it returns 0 without drawing, which is not a valid
  // index into an empty container.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
};

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  out.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

// Paths that cannot be examined or opened are skipped silently, so a mistyped name only means
// fewer inputs.
void AddInputs(const std::string& path, std::vector<std::vector<uint8_t>>& inputs) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    // Skipping names that start with a dot leaves out hidden files and also "." and "..", which
    // would make the recursion below go round in circles.
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());  // a fixed order: runs replay
    for (const std::string& name : names) AddInputs(path + "/" + name, inputs);
    return;
  }
  std::vector<uint8_t> bytes;
  if (ReadFile(path, bytes)) inputs.push_back(std::move(bytes));
}

void Mutate(std::vector<uint8_t>& b, Rng& rng, size_t maxLen,
            const std::vector<std::vector<uint8_t>>& inputs) {
  static const int64_t kInteresting[] = {0, 1, -1, 127, 128, 255, 256, 32767, -32768,
                                         65535, 2147483647, -2147483647 - 1, 0x80, 0x7f};
  // One to four steps, each working on the result of the one before, so the buffer may be empty or
  // longer by the time a case runs; hence the size checks in the cases.
  int steps = 1 + static_cast<int>(rng.Below(4));
  for (int k = 0; k < steps; ++k) {
    switch (rng.Below(8)) {
      case 0:
        if (!b.empty()) b[rng.Below(b.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
        break;
      case 1:
        if (!b.empty()) b[rng.Below(b.size())] = static_cast<uint8_t>(rng.Next());
        break;
      case 2: {
        if (b.size() < 4) break;
        int64_t v = kInteresting[rng.Below(sizeof kInteresting / sizeof kInteresting[0])];
        // The last possible start is size - 4, so all four bytes fit; a buffer of 4 bytes allows
        // only 0.
        size_t at = rng.Below(b.size() - 3);
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));  // big-endian
        break;
      }
      case 3: {
        size_t n = 1 + rng.Below(16);
        // The extra position lets the new bytes go after the last one, and makes insertion work on
        // an empty buffer.
        size_t at = rng.Below(b.size() + 1);
        std::vector<uint8_t> ins(n);
        for (uint8_t& c : ins) c = static_cast<uint8_t>(rng.Next());
        b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
        break;
      }
      case 4: {
        if (b.empty()) break;
        size_t at = rng.Below(b.size());
        // Limited by what remains after at, so the erased range ends inside the buffer.
        size_t n = 1 + rng.Below(std::min<size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 5:
        if (!b.empty()) b.resize(rng.Below(b.size()));
        break;
      case 6: {
        if (b.size() < 2) break;
        size_t from = rng.Below(b.size());
        // n fits behind from, and to is drawn so that n fits there too. With 10 bytes and from 7,
        // n is at most 3; for n of 3, to is at most 7. The ranges may overlap, hence memmove.
        size_t n = 1 + rng.Below(std::min<size_t>(64, b.size() - from));
        size_t to = rng.Below(b.size() - n + 1);
        std::memmove(b.data() + to, b.data() + from, std::min(n, b.size() - std::max(from, to)));
        break;
      }
      default: {
        // Splice: the start of this input, the end of another.
        const std::vector<uint8_t>& other = inputs[rng.Below(inputs.size())];
        if (other.empty()) break;
        // cut may keep the whole input, while from is always inside the other, so at least one
        // byte is appended.
        size_t cut = rng.Below(b.size() + 1);
        size_t from = rng.Below(other.size());
        b.resize(cut);
        b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
      }
    }
  }
  // Applied once after all steps, so the buffer may exceed maxLen in between.
  if (b.size() > maxLen) b.resize(maxLen);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  uint64_t seed = 1;
  size_t maxLen = 1u << 20;
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "-runs=", 6) == 0) runs = std::atol(a + 6);
    else if (std::strncmp(a, "-seed=", 6) == 0) seed = std::strtoull(a + 6, nullptr, 10);
    else if (std::strncmp(a, "-max_len=", 9) == 0) maxLen = std::strtoul(a + 9, nullptr, 10);
    else if (a[0] != '-') AddInputs(a, inputs);
  }
  // One empty input stands in when none was read. Mutate and the loop below index inputs with
  // Below(inputs.size()), which needs at least one element.
  if (inputs.empty()) inputs.emplace_back();
  // The inputs run whole and unchanged; maxLen limits only the mutations.
  for (const auto& in : inputs) LLVMFuzzerTestOneInput(in.data(), in.size());
  // The multiplication spreads nearby seeds far apart, and the added 1 gives seed 0 a nonzero
  // state.
  Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
  for (long r = 0; r < runs; ++r) {
    // A copy, so each run starts from an unmutated input and mutations do not build up from run to
    // run.
    std::vector<uint8_t> b = inputs[rng.Below(inputs.size())];
    Mutate(b, rng, maxLen, inputs);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  std::printf("Done %zu inputs and %ld mutations (seed %llu)\n", inputs.size(), runs,
              static_cast<unsigned long long>(seed));
  return 0;
}
