// c4_ChangeNotice: one change of a sequence, as told to its dependents.
//
// A sequence that has dependents (derived sequences attached with
// c4_Sequence::Attach) builds one notice per changing operation, before it
// changes anything:
//   1. Start(): BeforeChange(notice) on each dependent of the origin, in list
//      order; every notice a dependent returns joins this notice's chain.
//   2. the change itself;
//   3. Finish(): AfterChange(notice) on each dependent, in list order; right
//      after a dependent's AfterChange, the chained notice that dependent
//      returned (if any) is finished the same way (its own dependents get
//      AfterChange) and freed.
// c4_NoticeScope wraps these steps around a change so that Finish also runs
// when the change ends early.  A derived sequence that forwards a change to
// its own dependents builds its notice with the copying constructor (origin
// itself), calls Start() on it and returns it from BeforeChange; the original
// notifier finishes it.
//
// A notice lives for the duration of one change only: the cursor and the
// bytes it refers to are those of the caller and are valid until Finish.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/cursor.h"

class c4_Bytes;
class c4_Sequence;

class c4_ChangeNotice {
 public:
  enum Kind {
    kNone = 0,      // nothing changes (a dependent's empty answer)
    kSetAt = 1,     // row replaced by the cursor's row
    kInsertAt = 2,  // count rows inserted at row, holding the cursor's row
    kRemoveAt = 3,  // count rows removed at row
    kMove = 4,      // row moved; count is the target row
    kSet = 5,       // one value of row set: propId, bytes
  };

  c4_ChangeNotice(c4_Sequence& originSeq, Kind changeKind) : origin(&originSeq), kind(changeKind) {}
  // Same kind and arguments as `like`, but from another origin and with an
  // empty chain: what a derived sequence hands on to its own dependents.
  c4_ChangeNotice(c4_Sequence& originSeq, const c4_ChangeNotice& like);

  c4_ChangeNotice(const c4_ChangeNotice&) = delete;
  c4_ChangeNotice& operator=(const c4_ChangeNotice&) = delete;
  ~c4_ChangeNotice();

  // Step 1 above.  Does nothing when the origin has no dependents.
  void Start();
  // Step 3 above.  Safe to call once after Start (or without Start: then only
  // AfterChange is called on the dependents).
  void Finish();

  c4_Sequence* origin;          // the sequence that changes (not owned)
  Kind kind;
  int row = 0;                  // row index; for kMove the source row
  int propId = -1;              // kSet only
  int count = 0;                // kInsertAt, kRemoveAt: rows; kMove: target row
  c4_Cursor cursor;             // kSetAt, kInsertAt: the row supplying values
  const c4_Bytes* bytes = nullptr;  // kSet: the value as it will be stored

 private:
  // Notices returned by dependents: (the dependent that returned it, notice).
  std::vector<std::pair<c4_Sequence*, std::unique_ptr<c4_ChangeNotice>>> chain_;
  size_t next_ = 0;  // first chained notice not yet finished
};

// Builds the notice and runs Start() on construction, Finish() on
// destruction, but only when the sequence has dependents: a sequence without
// dependents pays for one test and nothing else.
class c4_NoticeScope {
 public:
  c4_NoticeScope(c4_Sequence& seq, c4_ChangeNotice::Kind kind, int row, int count = 0,
                 c4_Cursor cursor = c4_Cursor(), int propId = -1,
                 const c4_Bytes* bytes = nullptr);
  ~c4_NoticeScope();
  c4_NoticeScope(const c4_NoticeScope&) = delete;
  c4_NoticeScope& operator=(const c4_NoticeScope&) = delete;

 private:
  std::unique_ptr<c4_ChangeNotice> notice_;  // null without dependents
};
