// c4_Property: names one column of a table, as (id, type letter).
//
// Property names are interned in one process-wide registry: every property
// whose name matches another case-insensitively (ASCII letters only) carries
// the same id, so tables match columns by comparing ids. The registry keeps
// no type; one name may be used with several type letters, all sharing the
// id.
//
// Type letters: 'I' 32-bit integer, 'L' 64-bit integer, 'F' float,
// 'D' double, 'S' zero-terminated string, 'B' bytes, 'V' nested view.
// 'M' is another spelling of 'B' in structure descriptions only (c4_Field
// folds it); a property made here with 'M' or any other letter keeps that
// letter, and the stored table serves it as an 'I' column.
//
// Ids are given out by the registry: the lowest id whose use count dropped
// to 0 is reused for a new name; a name whose count dropped to 0 is found
// again (and its id revived) until its id is reused.
//
// Thread safety: properties may be made, copied and dropped from several
// threads. Construction (interning) and Name() take the registry mutex, the
// one lock of the engine; copies, assignments and destructions only count
// the id's uses atomically, since a live property keeps its id from being
// reused.
#pragma once

#include <atomic>
#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define COLVANE_HAVE_SINGLE_THREADED 1
#endif
#endif

class c4_Property {
 public:
  // Interns name (a zero-terminated text; null is taken as "") and counts
  // one use of its id.
  c4_Property(char type, const char* name);
  c4_Property(const c4_Property& other)
      : id_(other.id_), type_(other.type_), count_(other.count_) {
    AddUse(*count_);
  }
  c4_Property& operator=(const c4_Property& other);
  ~c4_Property() { DropUse(*count_); }

  // The name as first registered for this id. Stays valid while any
  // property with this id lives.
  const char* Name() const;
  // The type letter given at construction.
  char Type() const { return type_; }
  // The registry id. Ids are kept in an int so that the registry never runs
  // out of them: beyond the 32768 ids of a 16-bit field they keep counting.
  int Id() const { return id_; }

  // Same id (and therefore the same name, ignoring case).
  bool SameName(const c4_Property& other) const { return id_ == other.id_; }

 private:
  // While the process has never started a second thread (the C library
  // tracks that, and clears the flag before any second thread runs),
  // nothing can count concurrently: a plain update then saves the cost of an
  // atomic read-modify-write, which is most of a copy's cost.  Inline, since
  // rows and value references copy a property per value they touch.
  static bool SingleThreaded() {
#ifdef COLVANE_HAVE_SINGLE_THREADED
    return __libc_single_threaded;
#else
    return false;
#endif
  }
  static void AddUse(std::atomic<int>& count) {
    if (SingleThreaded())
      count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else
      count.fetch_add(1, std::memory_order_relaxed);
  }
  // Release order: every use of the name by this property (Name()) happens
  // before a later Intern sees the count at 0 and frees the name.
  static void DropUse(std::atomic<int>& count) {
    if (SingleThreaded())
      count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    else
      count.fetch_sub(1, std::memory_order_acq_rel);
  }

  int id_;                    // index into the registry tables
  char type_;                 // type letter, not interpreted here
  std::atomic<int>* count_;   // id_'s use count (its place never moves):
                              // copies count without looking it up
};

// ASCII case-insensitive comparison of two zero-terminated texts: the sign of
// the first difference after folding letters to lower case. The engine's one
// rule for comparing names and strings without regard to case.
int c4_CompareNoCase(const char* a, const char* b);
