// The datafile format: the 8-byte markers that frame a datafile (c4_Marker)
// and the check of a serialised table tree (c4_TreeCheck).
//
// This is the one place that knows the marker layout (the field encodings
// themselves live in core/varint.h). Numbers inside markers are big-endian
// whatever the host, except the root position of an old-format header,
// which is little-endian.
//
//   kind     byte 0        bytes 1-3                      bytes 4-7
//   header   'J' or 'L'    other letter, 0x1A|0x0A, 0x00  total length
//   skip     0x80          24-bit 0                       offset > 0
//   commit   0x80          24-bit root size > 0           root position > 0
//
// A datafile is: header at 0, data area, then the 16-byte tail made of a
// skip marker (offset = its own position) and a commit marker. Byte 0 'J'
// means the writer had swapBytes false ("JL..."), 'L' that it had it true.
#pragma once

#include <cstdint>

struct c4_Marker {
  static constexpr int kSize = 8;      // every marker
  static constexpr int kTailSize = 16;  // skip marker + commit marker

  // Byte offsets inside a marker.
  static constexpr int kKindByte = 0;     // 'J'/'L' for headers, 0x80 for skip/commit
  static constexpr int kOrderByte = 1;    // header: the other letter
  static constexpr int kFlavourByte = 2;  // header: kHeaderFlavour or kExtensionFlavour
  static constexpr int kFormatByte = 3;   // header: 0x00 current, kOldFormat old
  static constexpr int kCountByte = 1;    // skip/commit: 24-bit count, bytes 1-3
  static constexpr int kOffsetByte = 4;   // all: 32-bit number, bytes 4-7

  static constexpr uint8_t kNative = 'J';          // byte 0 when swapBytes is false
  static constexpr uint8_t kSwapped = 'L';         // byte 0 when swapBytes is true
  static constexpr uint8_t kOrderXor = 'J' ^ 'L';  // byte 0 ^ byte 1 of a header
  static constexpr uint8_t kHeaderFlavour = 0x1A;
  static constexpr uint8_t kExtensionFlavour = 0x0A;
  static constexpr uint8_t kOldFormat = 0x80;      // byte 3 of an old-format header
  static constexpr uint8_t kFormatReserved = 0x40;  // byte 3 bit that excludes a header when scanning
  static constexpr uint8_t kTailKind = 0x80;        // byte 0 of skip and commit markers
  static constexpr uint8_t kLooseSkipMask = 0xF0;   // scanning also accepts 0x90..0x9F as skip
  static constexpr uint8_t kLooseSkipKind = 0x90;
  static constexpr int32_t kMaxCount = 0xFFFFFF;    // largest 24-bit count (root size)

  uint8_t bytes[kSize] = {};

  // Writers' forms.
  static c4_Marker Header(int32_t length, bool swapBytes, bool extension);
  static c4_Marker Skip(int32_t offset);
  static c4_Marker Commit(int32_t rootSize, int32_t rootPos);

  // Fields.
  int32_t Count() const;         // bytes 1-3, big-endian
  int32_t Offset() const;        // bytes 4-7, big-endian, signed
  int32_t OldRootPos() const;    // bytes 4-7, little-endian, signed
  bool Swapped() const { return bytes[kKindByte] != kNative; }

  // Classification as the backward scan applies it.
  bool IsSkip() const;    // 0x80 with count 0, or 0x9X; offset > 0
  bool IsCommit() const;  // 0x80 with count > 0; offset > 0
  // 'J'/'L' pair with flavour 0x1A; byte 3 is not looked at.
  bool IsHeaderLike() const;
  // IsHeaderLike and bit 0x40 of byte 3 clear (the scan's test).
  bool IsHeader() const { return IsHeaderLike() && !(bytes[kFormatByte] & kFormatReserved); }
  // A header of the old format (byte 3 exactly 0x80).
  bool IsOldHeader() const { return IsHeader() && bytes[kFormatByte] == kOldFormat; }

  // Whether this header, the one a tail of a datafile of `length` bytes
  // (header to end of tail) leads to, agrees with that tail. Writers give
  // byte 3 only 0x00 or 0x80 (an old-format file a commit extended; its
  // length field is a root position then, not checked). A current header
  // states the length of the datafile, or, when a commit that grew it was
  // stopped before rewriting the header (or appended, mode 2), an earlier
  // length: that one ends at an extension marker, which the new tail
  // follows, so it lies at least kSize + kTailSize before the end.
  bool FitsTail(int64_t length) const;
};

class c4_Persist;
class c4_Strategy;

// Why a file that carries a datafile failed validation on opening.
enum class c4_Damage {
  kNone,        // a sound datafile, or none at all
  kTail,        // a tail whose skip marker leads to no header
  kCut,         // a datafile header at the start of the file but no tail:
                // the file was cut short
  kStructure,   // the tail leads to a header, but the table tree is
                // impossible or is not exactly as long as the tail says
  kHeader,      // the tail leads to a header that does not agree with it
                // (its length, its format byte)
  kUnreadable,  // the file could not be read (the strategy's failure
                // holds the cause)
};

// Traces of a datafile in a file in which LocateData found none. A file
// shows one when, past the skip markers of appended data, it ends in a
// commit marker whose root fits before it, or in a skip marker and another
// marker where the skip marker leads to a header (a damaged commit marker);
// or when it starts with a current-format header. Not counted: a file that
// ends in skip markers leading back to a header at its start and holds
// nothing else, the state a first commit that was cut off leaves (it held
// no version yet). Any other file holds no datafile (an executable, another
// program's file): a payload may be appended to it.
struct c4_DatafileTraces {
  // size: FileSize(). Reads through strategy at absolute positions (its
  // baseOffset is taken into account). kNone, kTail or kCut.
  static c4_Damage Find(c4_Strategy& strategy, int32_t size);
};

// Checks a serialised table tree (the root walk and, through it, the nested
// tables in subview columns) before it is loaded, so that no datafile makes
// loading read outside its bytes, recurse without bound or allocate without
// bound. A tree passes when:
//   - every varint is complete and every count, size and description length
//     fits the bytes it is read from;
//   - every column place lies inside the datafile's first `extent` bytes
//     (a negative position must name an entry of the persist's differences
//     log), memo places included;
//   - nested tables nest no deeper than c4_Field::kMaxDepth;
//   - the rows of all tables summed over their byte, string and subview
//     columns (what loading allocates per row), plus the rows and
//     kRowsPerNestedTable of each nested table with rows, stay within
//     kBaseRowBudget + kRowsPerByte * extent.
// Column contents (subview columns, memo catalogues) are read through
// columns of `persist`, so mapped datafiles are not copied.
struct c4_TreeCheck {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzz builds: the same checks at a smaller scale, so that a mutated file
  // claiming millions of rows costs milliseconds, not seconds, per run.
  static constexpr int64_t kBaseRowBudget = int64_t{1} << 16;
#else
  static constexpr int64_t kBaseRowBudget = int64_t{1} << 24;
#endif
  static constexpr int64_t kRowsPerByte = 8;
  // What each nested table with rows is charged besides its rows: it takes
  // at least four bytes to describe, which fund this much at kRowsPerByte.
  static constexpr int64_t kRowsPerNestedTable = 4 * kRowsPerByte;

  // walk: size bytes of a root walk (with description). With markUsed,
  // every place with a positive position is also reported to the persist's
  // MarkUsed (protecting a version that is not the one loaded).
  static bool Root(c4_Persist& persist, const uint8_t* walk, int32_t size, int32_t extent,
                   bool markUsed = false);
};
