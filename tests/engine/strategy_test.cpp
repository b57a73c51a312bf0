// Strategies and streams: files (open modes, mapping, base offset,
// close-on-exec, flushing), memory buffers, streams, the base class.
#include "persist/strategy.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "persist/file_strategy.h"
#include "persist/image_strategy.h"
#include "persist/stream.h"
#include "persist/stream_strategy.h"
#include "scratch_file.h"

namespace {

// Accepts the first `room` bytes, refuses every write after that.
class LimitedStream : public c4_Stream {
 public:
  // room is the total for the whole life of the stream, not a limit for one write, so a stream
  // built with 0 refuses its first byte.
  explicit LimitedStream(size_t room) : room_(room) {}
  int Read(void*, int) override { return 0; }
  bool Write(const void* buffer, int length) override {
    // The check runs before the insert, so a refused write stores nothing at all. With room 5,
    // "abc" brings got to 3 bytes, then "defg" would make 3 + 4 = 7 and is turned away whole.
    if (got.size() + length > room_) return false;
    got.insert(got.end(), (const uint8_t*)buffer, (const uint8_t*)buffer + length);
    return true;
  }
  std::vector<uint8_t> got;

 private:
  size_t room_;
};

TEST(Strategy, BaseCountsEveryAccessAsFailure) {
  c4_Strategy s;
  EXPECT_FALSE(s.IsUsable());
  char b[4];
  EXPECT_EQ(s.ReadAt(0, b, 4), -1);
  s.WriteAt(0, b, 4);
  // One refused read and one refused write: the base class counts both directions in the same
  // counter.
  EXPECT_EQ(s.failure, 2);
  EXPECT_EQ(s.FileSize(), 0);
  EXPECT_EQ(s.rootOffset, -1);
  EXPECT_EQ(s.rootSize, -1);
}

// The record keeps what failed first; later failures only count.
TEST(Strategy, FirstErrorStaysUntilCleared) {
  c4_Strategy s;
  EXPECT_EQ(s.firstError.kind, c4_IoKind::kNone);
  EXPECT_EQ(s.firstError.operation, nullptr);
  char b[4];
  s.ReadAt(0, b, 4);
  // Recorded between the refused read and the refused write, with a different kind and a real
  // errno value, so the checks below would notice if a later failure replaced the first.
  s.RecordFailure({c4_IoKind::kSync, EIO, "fdatasync"});
  s.WriteAt(0, b, 4);
  EXPECT_EQ(s.failure, 3);  // a read, a sync and a write
  EXPECT_EQ(s.firstError.kind, c4_IoKind::kRefused);
  // The base class refuses by itself, without a system call, so there is no errno value to keep.
  EXPECT_EQ(s.firstError.error, 0);
  EXPECT_STREQ(s.firstError.operation, "read");
  s.ClearFailure();
  EXPECT_EQ(s.failure, 0);
  EXPECT_EQ(s.firstError.kind, c4_IoKind::kNone);
  EXPECT_EQ(s.firstError.operation, nullptr);
  s.RecordFailure({c4_IoKind::kSync, EIO, "fdatasync"});
  EXPECT_EQ(s.firstError.kind, c4_IoKind::kSync);  // first again after the clear
  EXPECT_EQ(s.firstError.error, EIO);
}

// Each strategy names the step that failed, with the errno value where the
// system gave one.
TEST(Strategy, FirstErrorNamesTheFailedStep) {
  ScratchFile file(std::vector<unsigned char>{'a', 'b'});
  std::string missing = std::string(file.path()) + ".none";
  // The array deleter is needed because the block comes from new[], while a shared_ptr to a plain
  // uint8_t would release it with the single-object delete.
  auto image = std::shared_ptr<const uint8_t>(new uint8_t[4](), std::default_delete<uint8_t[]>());
  const struct {
    const char* what;
    // Each case builds its strategy inside the lambda and returns the record by value, because the
    // strategy is gone when the loop below looks at the result.
    std::function<c4_IoError()> run;
    c4_IoKind kind;
    int error;
    const char* operation;
  } cases[] = {
      {"an image refuses writes",
       [&] {
         c4_ImageStrategy s(image, 4);
         s.WriteAt(0, "x", 1);
         return s.firstError;
       },
       c4_IoKind::kRefused, 0, "write"},
      {"a stream refuses a write",
       [] {
         // With no room at all the one-byte write fails. The stream only answers false, so the
         // expected error value is 0.
         LimitedStream out(0);
         c4_StreamStrategy s(&out);
         s.WriteAt(0, "x", 1);
         return s.firstError;
       },
       c4_IoKind::kWrite, 0, "write"},
      {"a missing file",
       [&] {
         c4_FileStrategy s;
         s.Open(missing.c_str(), 0);
         return s.firstError;
       },
       c4_IoKind::kOpen, ENOENT, "open"},
      {"a directory",
       [] {
         c4_FileStrategy s;
         s.Open("/", 0);
         return s.firstError;
       },
       c4_IoKind::kOpen, EISDIR, "open"},
      {"a write through a read-only handle",
       [&] {
         FILE* f = std::fopen(file.path(), "rb");
         c4_FileStrategy s(f);
         s.WriteAt(0, "x", 1);
         s.WriteAt(-5, "x", 1);  // a later failure of another kind
         // Copied out before Close, so the result cannot depend on anything Close does to the
         // record.
         c4_IoError first = s.firstError;
         // s is destroyed only when the lambda returns, which is after fclose. Closing it first
         // makes it let go of f while the handle is still valid.
         s.Close();
         std::fclose(f);
         return first;
       },
       c4_IoKind::kWrite, EBADF, "pwritev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c4_IoError got = c.run();
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.error, c.error);
    EXPECT_STREQ(got.operation, c.operation);
  }
}

TEST(FileStrategy, OpenModes) {
  ScratchFile dir;
  std::string missing = std::string(dir.path()) + ".none";
  {
    c4_FileStrategy s;
    // Mode 0 does not create the file. If it did, the next block would find one and its Open would
    // not report false.
    EXPECT_FALSE(s.Open(missing.c_str(), 0));
    EXPECT_FALSE(s.IsUsable());
  }
  {
    c4_FileStrategy s;
    EXPECT_FALSE(s.Open(missing.c_str(), 1));  // created, but reported as not opened
    EXPECT_TRUE(s.IsUsable());
    EXPECT_EQ(s.FileSize(), 0);
    EXPECT_EQ(s.mapBase, nullptr);  // an empty file is never mapped
    // FD_CLOEXEC is a descriptor flag, so it is read with F_GETFD; F_GETFL returns the file status
    // flags instead.
    int flags = fcntl(fileno(s.file), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
  }
  // Mode 1 created this file under a name the test made up itself, so the test removes it, once
  // the strategy in the block above is gone.
  std::remove(missing.c_str());
  ScratchFile file(std::vector<unsigned char>{'a', 'b', 'c'});
  // For a file that exists, both modes return true and map it; the modes differ above only because
  // the file was absent.
  for (int mode : {0, 1}) {
    c4_FileStrategy s;
    EXPECT_TRUE(s.Open(file.path(), mode));
    EXPECT_TRUE(fcntl(fileno(s.file), F_GETFD) & FD_CLOEXEC);
    // ASSERT rather than EXPECT, since the lines below read through the pointer.
    ASSERT_NE(s.mapBase, nullptr);
    EXPECT_EQ(s.mapSize, 3);
    EXPECT_EQ(s.mapBase[2], 'c');
  }
}

TEST(FileStrategy, WriteSyncRemapAndBase) {
  ScratchFile file(std::vector<unsigned char>(100, 'x'));
  c4_FileStrategy s;
  ASSERT_TRUE(s.Open(file.path(), 1));
  // The base shifts the mapping as well as the offsets: 100 bytes less a base of 40 leave 60
  // mapped, and mapBase[0] is byte 40 of the file.
  s.SetBase(40);
  EXPECT_EQ(s.baseOffset, 40);
  EXPECT_EQ(s.mapSize, 60);
  EXPECT_EQ(s.mapBase[0], 'x');
  s.WriteAt(60, "tail", 4);  // absolute 100..104: grows the file
  EXPECT_EQ(s.failure, 0);
  s.Sync(0);
  EXPECT_EQ(s.mapSize, 60);  // not remapped without a limit
  // The limit counts from the base: 40 + 64 = 104, the new end of the file. Only now does the
  // mapping reach the four bytes written at 60..63.
  s.Sync(64);
  EXPECT_EQ(s.failure, 0);
  EXPECT_EQ(s.mapSize, 64);
  EXPECT_EQ(std::memcmp(s.mapBase + 60, "tail", 4), 0);
  char b[8] = {};
  // The data ends at 64 relative to the base, so a read of 8 from 58 gets 64 - 58 = 6 bytes: two
  // of the old 'x' and the tail.
  EXPECT_EQ(s.ReadAt(58, b, 8), 6);  // short at the end
  EXPECT_EQ(std::string(b, 6), "xxtail");
  // The size is that of the whole file, base included, and not the 64 bytes behind the base.
  EXPECT_EQ(s.FileSize(), 104);
  EXPECT_EQ(file.Read().size(), 104u);
}

TEST(FileStrategy, HandedInFileStaysOpen) {
  ScratchFile file(std::vector<unsigned char>{1, 2, 3, 4});
  FILE* f = std::fopen(file.path(), "rb");
  ASSERT_NE(f, nullptr);
  {
    // The inner block ends the strategy's life before f is used again, so the checks after it
    // cover the destructor too.
    c4_FileStrategy s(f);
    EXPECT_TRUE(s.IsUsable());
    ASSERT_NE(s.mapBase, nullptr);
    EXPECT_EQ(s.mapBase[3], 4);
    s.WriteAt(0, "z", 1);  // a read-only handle refuses the write ...
    s.Sync(0);
    EXPECT_NE(s.failure, 0);  // ... and says so
  }
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);  // still ours
  EXPECT_EQ(std::fgetc(f), 1);
  std::fclose(f);
}

// Records every WriteAt; refuses the one numbered failAt (1-based).
class RecordingStrategy : public c4_Strategy {
 public:
  // Only WriteAt is overridden, so WritePieces runs the base class code. The bytes are copied into
  // a string, and an empty piece still leaves an entry.
  void WriteAt(int32_t pos, const void* buffer, int length) override {
    calls.push_back({pos, std::string((const char*)buffer, (size_t)length)});
    // The call is stored before the test, so the size is its 1-based number and the refused call
    // appears in calls as well.
    if ((int)calls.size() == failAt) RecordFailure({c4_IoKind::kWrite, 0, "write"});
  }
  std::vector<std::pair<int32_t, std::string>> calls;
  // 0 means no refusal: calls holds at least one entry by the time the two are compared.
  int failAt = 0;
};

TEST(Strategy, PiecesGoOneByOneUntilAFailure) {
  const c4_WritePiece pieces[] = {{"ab", 2}, {"", 0}, {"cde", 3}, {"f", 1}};
  RecordingStrategy s;
  s.WritePieces(10, pieces, 4);
  using Calls = std::vector<std::pair<int32_t, std::string>>;
  // Each position is the previous one plus the previous length: 10, 10 + 2 = 12, 12 + 0 = 12, 12 +
  // 3 = 15. The empty piece is passed on too.
  EXPECT_EQ(s.calls, (Calls{{10, "ab"}, {12, ""}, {12, "cde"}, {15, "f"}}));
  EXPECT_EQ(s.failure, 0);
  RecordingStrategy failing;
  failing.failAt = 3;
  failing.WritePieces(0, pieces, 4);
  EXPECT_EQ(failing.calls.size(), 3u);  // nothing after the failed piece
  EXPECT_NE(failing.failure, 0);
}

// More pieces than one system call takes, empty ones among them, behind a
// base offset; the file ends up as if the bytes had been written in one go.
TEST(FileStrategy, PiecesLandBackToBack) {
  ScratchFile file(std::vector<unsigned char>(20, '.'));
  c4_FileStrategy s;
  ASSERT_TRUE(s.Open(file.path(), 1));
  s.SetBase(8);
  std::string all;
  // Lengths run 0, 1, 2, 3 over and over, giving 750 * 6 = 4500 bytes. The letter changes with
  // each piece, so a lost or swapped piece shows in the comparison.
  for (int i = 0; i < 3000; ++i) all += std::string((size_t)(i % 4), (char)('a' + i % 26));
  std::vector<c4_WritePiece> pieces;
  // Cuts all with the same i % 4 lengths, giving 3000 pieces, 750 of them empty. The pieces point
  // into all, which must stay unchanged while they are in use.
  for (size_t at = 0, i = 0; at < all.size() || i < 3000; ++i) {
    int n = (int)(i % 4);
    pieces.push_back({all.data() + at, n});
    at += (size_t)n;
  }
  s.WritePieces(4, pieces.data(), (int)pieces.size());
  EXPECT_EQ(s.failure, 0);
  std::vector<unsigned char> got = file.Read();
  // Position 4 behind base 8 is byte 12 of the file. The pieces overwrite the last 8 of the 20
  // dots and run on to 12 + 4500 = 4512.
  ASSERT_EQ(got.size(), 12 + all.size());
  EXPECT_EQ(std::string(got.begin(), got.begin() + 12), std::string(12, '.'));
  EXPECT_EQ(std::string(got.begin() + 12, got.end()), all);
  std::string back(all.size(), '\0');
  EXPECT_EQ(s.ReadAt(4, &back[0], (int)back.size()), (int)all.size());
  EXPECT_EQ(back, all);

  FILE* f = std::fopen(file.path(), "rb");
  ASSERT_NE(f, nullptr);
  {
    c4_FileStrategy readOnly(f);
    readOnly.WritePieces(0, pieces.data(), (int)pieces.size());
    EXPECT_NE(readOnly.failure, 0);
  }
  std::fclose(f);
}

// Bytes the owner of a handle wrote through it, still in its buffer, are
// what a positioned read finds.
TEST(FileStrategy, HandedInFileIsFlushedFirst) {
  ScratchFile file;
  FILE* f = std::fopen(file.path(), "r+b");
  ASSERT_NE(f, nullptr);
  // Six bytes are too few to fill the usual stdio buffer and nothing here calls fflush, so a size
  // of 6 below shows that the strategy flushed the handle.
  ASSERT_EQ(std::fwrite("prefix", 1, 6, f), 6u);
  {
    c4_FileStrategy s(f);
    EXPECT_EQ(s.FileSize(), 6);
    char b[6] = {};
    EXPECT_EQ(s.ReadAt(0, b, 6), 6);
    EXPECT_EQ(std::string(b, 6), "prefix");
  }
  std::fclose(f);
}

TEST(StreamStrategy, BufferMode) {
  c4_StreamStrategy s(10);
  EXPECT_TRUE(s.IsUsable());
  ASSERT_NE(s.mapBase, nullptr);
  EXPECT_EQ(s.mapSize, 10);
  s.WriteAt(6, "abcdef", 6);  // bytes beyond the buffer are dropped
  // The position moves by the full length, 6 + 6 = 12, although only the four bytes at 6..9 were
  // stored.
  EXPECT_EQ(s.position, 12);
  EXPECT_EQ(std::memcmp(s.mapBase + 6, "abcd", 4), 0);
  char b[8] = {};
  // Ten bytes in the buffer less a start of 7 leave 3, however many are asked for.
  EXPECT_EQ(s.ReadAt(7, b, 8), 3);
  EXPECT_EQ(std::string(b, 3), "bcd");
  EXPECT_EQ(s.FileSize(), 10);
  // A start beyond the buffer gives 0 bytes rather than a negative count.
  EXPECT_EQ(s.ReadAt(12, b, 2), 0);
}

TEST(StreamStrategy, StreamMode) {
  LimitedStream out(5);
  c4_StreamStrategy s(&out);
  EXPECT_EQ(s.mapBase, nullptr);
  s.WriteAt(999, "abc", 3);  // positions are ignored
  s.WriteAt(0, "defg", 4);   // refused
  // The size counts the refused bytes as well: 3 + 4 = 7, while out holds only three.
  EXPECT_EQ(s.FileSize(), 7);
  EXPECT_EQ(s.failure, 1);
  EXPECT_EQ(out.got, (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The cast selects the constructor that takes a stream. Without a stream behind it, a read finds
  // 0 bytes.
  c4_StreamStrategy none(static_cast<c4_Stream*>(nullptr));
  char b[2];
  EXPECT_EQ(none.ReadAt(0, b, 2), 0);
}

TEST(FileStream, ReadsAndWrites) {
  ScratchFile file;
  {
    // true hands the FILE to the stream, which closes it at the end of the block. Nothing else
    // does, and the bytes must be in the file before it is reopened.
    c4_FileStream out(std::fopen(file.path(), "wb"), true);
    EXPECT_TRUE(out.Write("hello", 5));
  }
  FILE* f = std::fopen(file.path(), "rb");
  c4_FileStream in(f, false);
  // Zero-filled and longer than the text, so the five bytes read are followed by a terminator and
  // b can be used as a C string.
  char b[8] = {};
  EXPECT_EQ(in.Read(b, 8), 5);
  EXPECT_EQ(std::string(b), "hello");
  EXPECT_EQ(in.Read(b, 8), 0);
  std::fclose(f);
}

}  // namespace
