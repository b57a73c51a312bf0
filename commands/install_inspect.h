// Reading an installed tree: what verify, repair and uninstall look at.
//
// Everything is read below a directory descriptor the caller opened (the
// target), one component at a time with O_NOFOLLOW (OpenDirBelow), so a
// link placed in the tree is reported as a link and never read through.
// Files are opened with O_NOFOLLOW and checked to be the inode that was
// looked at before their bytes are hashed.
//
//   ReadBelow      the bytes of one file (the manifest), up to a limit
//   InspectPaths   type, mode, owner, size, mtime, link text and (asked
//                  per path) the BLAKE2b-256 digest of each path, on
//                  threads
//   WalkBelow      every path below the root, links not followed, with
//                  its kind
//
// Failures are errno values: a function's return, or a path's err; a rel
// that is not plain (PlainRel) fails with EINVAL.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "install_engine.h"

namespace ovrin_install {

// Whether rel is one or more plain names joined by "/": no empty name,
// no "." or "..", nothing absolute.  Every rel here must be one.
bool PlainRel(const std::string& rel);

// Reads rel below root into out; fails (returns errno) when it is not a
// regular file, is larger than max bytes, or cannot be read.
int ReadBelow(int root, const std::string& rel, size_t max, std::string* out);

// What is at a path, links not followed.  kind kNone with err 0: nothing
// there (nor, maybe, a directory on the way); err set: a directory on the
// way could not be opened (a link or a file in its place: ELOOP or
// ENOTDIR) or the path could not be read.
struct PathState {
  Kind kind = Kind::kNone;
  uint32_t mode = 0;  // the 07777 bits
  uid_t uid = 0;
  gid_t gid = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  std::string digest;  // 32 bytes, for a file whose digest was asked
  std::string link;    // a link's text
  int err = 0;
};

// The state of each rels[i] below root, the digest of files where
// wantDigest[i], on threads threads (0: one per core, at most a few when
// no digest is asked: lookups alone contend beyond that).  states gets one
// entry per rel.
void InspectPaths(int root, const std::vector<std::string>& rels,
                  const std::vector<bool>& wantDigest, int threads, std::vector<PathState>* states);

// Every path below root, parents before their contents, each with its
// kind; names in skipTop (at the top only) are left out with what they
// hold.  Returns 0 or the errno of a directory that could not be read
// (with its rel in failedRel).
struct WalkEntry {
  std::string rel;
  Kind kind;
};
int WalkBelow(int root, const std::vector<std::string>& skipTop, std::vector<WalkEntry>* out,
              std::string* failedRel);

}  // namespace ovrin_install
