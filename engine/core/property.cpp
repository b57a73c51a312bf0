#include "core/property.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Use counts live in chunks that never move once made, so that copies and
// destructions of properties count without the registry lock: an id held
// by a live property cannot be reused or renumbered, and its chunk exists.
// Chunk k holds kChunk0 << k counts, for the ids from kChunk0 * (2^k - 1)
// on; kChunks of them cover every non-negative int id.
constexpr int kChunk0 = 1024;
constexpr int kChunks = 22;

// The process-wide name registry. Created by the first property and never
// destroyed: properties in static objects may outlive any destructor that
// could run at exit, so the process exit itself releases it.
struct Registry {
  // Owned name texts by id; null stands for the shared empty name. Guarded
  // by gLock.
  std::vector<std::unique_ptr<char[]>> names;
  // Live c4_Property values per id; 0 = free for reuse. Chunks are added
  // under gLock before their first id is given out.
  std::atomic<std::atomic<int>*> chunks[kChunks] = {};
};

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
// Set once under gLock by the first property; every later property was
// made after that, so readers that hold a property see it.
std::atomic<Registry*> gRegistry{nullptr};

class LockGuard {
 public:
  LockGuard() { pthread_mutex_lock(&gLock); }
  ~LockGuard() { pthread_mutex_unlock(&gLock); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

int ChunkOf(int id) { return 31 - __builtin_clz(static_cast<unsigned>(id / kChunk0) + 1); }

std::atomic<int>& CountOf(const Registry& r, int id) {
  int k = ChunkOf(id);
  int first = kChunk0 * ((1 << k) - 1);
  return r.chunks[k].load(std::memory_order_acquire)[id - first];
}

// REQUIRES: gLock held. Adds the chunk that holds id's count when missing.
void MakeCount(Registry& r, int id) {
  int k = ChunkOf(id);
  if (r.chunks[k].load(std::memory_order_relaxed)) return;
  int size = kChunk0 << k;
  auto* chunk = new std::atomic<int>[size];
  for (int i = 0; i < size; ++i) chunk[i].store(0, std::memory_order_relaxed);
  r.chunks[k].store(chunk, std::memory_order_release);
}

const char* NameText(const Registry& r, int id) {
  const char* text = r.names[id].get();
  return text ? text : "";
}

// REQUIRES: gLock held.
int Intern(const char* name) {
  Registry* registry = gRegistry.load(std::memory_order_relaxed);
  if (!registry) {
    registry = new Registry;
    gRegistry.store(registry, std::memory_order_release);
  }
  Registry& r = *registry;

  // Highest id first; the first characters are compared ignoring only the
  // case bit, as a cheap filter before the full comparison. A found id is
  // taken (or revived) by counting it: its name is not freed while gLock
  // is held.
  for (int id = static_cast<int>(r.names.size()) - 1; id >= 0; --id) {
    const char* text = NameText(r, id);
    if (((static_cast<unsigned char>(text[0]) ^ static_cast<unsigned char>(name[0])) & ~0x20) != 0)
      continue;
    if (c4_CompareNoCase(text, name) == 0) {
      CountOf(r, id).fetch_add(1, std::memory_order_relaxed);
      return id;
    }
  }

  // An id whose count is 0 has no live property, so nobody else can touch
  // its count until it is given out again here, under the lock.
  int id = 0;
  int count = static_cast<int>(r.names.size());
  while (id < count && CountOf(r, id).load(std::memory_order_acquire) != 0) ++id;
  if (id == count) {
    MakeCount(r, id);
    r.names.emplace_back();
  }
  size_t length = std::strlen(name);
  std::unique_ptr<char[]> copy;
  if (length > 0) {
    copy.reset(new char[length + 1]);
    std::memcpy(copy.get(), name, length + 1);
  }
  r.names[id] = std::move(copy);
  CountOf(r, id).store(1, std::memory_order_relaxed);
  return id;
}

std::atomic<int>& CountOf(int id) { return CountOf(*gRegistry.load(std::memory_order_acquire), id); }

}  // namespace

int c4_CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = FoldCase(static_cast<unsigned char>(*a));
    int cb = FoldCase(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

c4_Property::c4_Property(char type, const char* name) : type_(type) {
  LockGuard lock;
  id_ = Intern(name ? name : "");
  count_ = &CountOf(id_);
}

c4_Property& c4_Property::operator=(const c4_Property& other) {
  AddUse(*other.count_);  // first, so that self-assignment never frees the id
  DropUse(*count_);
  id_ = other.id_;
  type_ = other.type_;
  count_ = other.count_;
  return *this;
}

const char* c4_Property::Name() const {
  LockGuard lock;
  return NameText(*gRegistry.load(std::memory_order_relaxed), id_);
}
