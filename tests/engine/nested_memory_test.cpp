// Memory of many small nested tables: a table whose rows each hold a nested
// table of a few rows (directories holding their files) costs memory in
// proportion to the values, not a fixed segment per nested column. The
// bytes the engine holds are counted through this executable's own
// operator new.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "core/column.h"
#include "core/field.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"

namespace {

// Bytes handed out by operator new and not yet given back.
long long gLive = 0;

// Each block carries its size in a header of the strictest alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  gLive += static_cast<long long>(n);
  return static_cast<char*>(p) + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  gLive -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

const c4_Property pName('S', "name");
const c4_Property pParent('I', "parent");
const c4_Property pFiles('V', "files");
const c4_Property pSize('L', "size");
const c4_Property pMode('I', "mode");
const c4_Property pDigest('B', "digest");
const c4_Property pMethod('S', "method");

constexpr const char* kStructure =
    "name:S,parent:I,files[name:S,size:L,mtime:L,mode:I,crc:L,contents:B,link:S,"
    "uid:I,gid:I,method:S,block:I,offset:L,digest:B]";

// Appends dirs rows of files nested rows each, with short values.
void Fill(c4_View& v, int dirs, int files) {
  std::string digest(32, '\x01');
  for (int d = 0; d < dirs; ++d) {
    c4_Row row;
    row[pName].SetString(("dir" + std::to_string(d)).c_str());
    row[pParent].SetInt(d / 2);
    v.Add(row);
    c4_View nested = v[d][pFiles].GetView();
    for (int f = 0; f < files; ++f) {
      c4_Row file;
      file[pName].SetString(("file" + std::to_string(f) + ".py").c_str());
      file[pSize].SetLong(1234 + f);
      file[pMode].SetInt(0644);
      file[pMethod].SetString("zstd");
      file[pDigest].SetData(c4_Bytes(digest.data(), static_cast<int>(digest.size())));
      nested.Add(file);
    }
  }
}

TEST(NestedMemory, SmallNestedTablesCostInProportionToTheirValues) {
  constexpr int kDirs = 300;
  constexpr int kFiles = 6;
  auto make = [] {
    c4_View v;
    static_cast<c4_HandlerSeq*>(v.Sequence())->Restructure(c4_Field::ParseStructure(kStructure));
    return v;
  };
  {
    // Property names are registered once, for the process.
    c4_View warm = make();
    Fill(warm, 1, 1);
  }
  long long before = gLive;
  {
    c4_View v = make();
    Fill(v, kDirs, kFiles);
    long long perDir = (gLive - before) / kDirs;
    // The values of a directory take about 400 bytes and its nested
    // table's handlers about 4 KB; a full segment for each column that
    // holds values made it about 37 KB.
    EXPECT_LT(perDir, 3 * c4_Column::kSegSize) << perDir << " bytes per directory";

    // The values read back as written.
    ASSERT_EQ(v.GetSize(), kDirs);
    for (int d = 0; d < kDirs; d += 37) {
      c4_View nested = v[d][pFiles].GetView();
      ASSERT_EQ(nested.GetSize(), kFiles);
      EXPECT_EQ(std::string(nested[kFiles - 1][pName].GetString()), "file5.py");
      EXPECT_EQ(nested[2][pSize].GetLong(), 1236);
      EXPECT_EQ(nested[0][pMode].GetInt(), 0644);
    }
  }
  // Everything goes with the view.
  EXPECT_EQ(gLive, before);
}

}  // namespace
