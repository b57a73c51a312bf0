#include "persist/persist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "core/column.h"
#include "core/field.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/varint.h"
#include "persist/allocator.h"
#include "persist/datafile.h"
#include "persist/differences.h"
#include "persist/format_io.h"
#include "persist/image_strategy.h"
#include "persist/saver.h"
#include "persist/storage.h"
#include "persist/strategy.h"
#include "persist/stream.h"
#include "persist/stream_strategy.h"

c4_Persist::c4_Persist(c4_Strategy& strategy, bool owned, c4_Mode mode)
    : strategy_(&strategy), ownedStrategy_(owned ? &strategy : nullptr), mode_(mode) {
  if (mode_ == kModeReadWrite) space_ = std::make_unique<c4_Allocator>();
}

c4_Persist::~c4_Persist() {
  differences_.reset();
  if (ownedStrategy_) {
    // Columns still point into the strategy's mapping: they let go first.
    if (root_)
      for (int i = 0; i < root_->NumHandlers(); ++i)
        root_->HandlerAt(i).DropMapping();
    ownedStrategy_.reset();
  }
}

// --- Commit, rollback, aside -------------------------------------------------

bool c4_Persist::Commit(bool full) {
  c4_Strategy& s = *strategy_;
  s.ClearFailure();
  if (!s.IsUsable() || !root_)
    return false;
  c4_Differences* log = full ? nullptr : differences_.get();
  if (mode_ == kModeReadOnly && !log)
    return false;
  if (damage_ != c4_Damage::kNone && !log) {
    s.RecordFailure({c4_IoKind::kDamaged, 0, "commit"});
    return false;
  }
  // What a failed commit appended is cut off again: the file ends where
  // the previous version's file ended (on a full disk, the space comes
  // back). Not once the tree has taken the new version's places.
  int32_t before = log ? -1 : s.FileSize();
  if (s.failure != 0) return false;
  c4_Saver saver(s, false, mode_, log, space_.get());
  try {
    // Loads every nested table, so that all places of the previous version
    // are marked in use before anything is allocated.
    if (mode_ == kModeReadWrite) root_->DetachFromStorage(false);
    saver.SaveTree(*root_, this, rootWalk_);
  } catch (...) {  // memory, or a column past its limit: the command reports it
    if (before >= 0 && !saver.Adopted()) s.Truncate(before);
    throw;
  }
  if (s.failure != 0 && before >= 0 && !saver.Adopted()) s.Truncate(before);
  return s.failure == 0;
}

void c4_Persist::ResetRoot() {
  if (root_) {
    root_->DetachFromParent();
    root_->DetachFromStorage(true);
  }
  if (space_)
    space_->Initialize(1);
  rootWalk_ = c4_Bytes();
  root_ = new c4_HandlerSeq(this);
  root_->MakeRoot();
}

bool c4_Persist::Rollback(bool full) {
  // A failure left over from an earlier commit must not make the datafile
  // look unreadable.
  strategy_->ClearFailure();
  ResetRoot();
  if (full)
    differences_.reset();
  LoadTree();
  return strategy_->failure == 0;
}

bool c4_Persist::UseAside(c4_Storage& aside) {
  differences_.reset();
  differences_ = std::make_unique<c4_Differences>(aside);
  Rollback(false);
  return true;
}

c4_Storage* c4_Persist::Aside() const {
  return differences_ ? &differences_->Aside() : nullptr;
}

bool c4_Persist::SetAutoCommit(bool on) {
  bool was = autoCommit_;
  autoCommit_ = on;
  return was;
}

void c4_Persist::RunAutoCommit() {
  if (!autoCommit_) return;
  // Runs as the root table is destroyed, where nothing may throw. A commit
  // cut short by an allocation writes no tail: the previous version stays.
  try {
    Commit(false);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

// --- Loading -----------------------------------------------------------------

bool c4_Persist::OpenData(c4_Column& walk) {
  c4_Strategy& s = *strategy_;
  int32_t size = s.FileSize();
  if (s.failure != 0 || size < 0) {
    damage_ = c4_Damage::kUnreadable;
    return false;
  }
  openedSize_ = size;
  hasData_ = false;
  int32_t end = s.LocateData(size);
  if (end < 0) {
    damage_ = s.failure != 0 ? c4_Damage::kUnreadable : c4_DatafileTraces::Find(s, size);
    s.SetBase(size);  // a commit appends after what the file holds
    extent_ = 0;
    return false;
  }
  if (s.rootSize >= 0) {
    c4_Marker header;
    if (s.ReadAt(0, header.bytes, c4_Marker::kSize) != c4_Marker::kSize ||
        !header.FitsTail(int64_t{end} - s.baseOffset)) {
      damage_ = s.failure != 0 ? c4_Damage::kUnreadable : c4_Damage::kHeader;
      s.SetBase(size);
      s.rootOffset = -1;
      s.rootSize = -1;
      extent_ = 0;
      return false;
    }
    extent_ = end - s.baseOffset - c4_Marker::kTailSize;  // the data area ends at the tail
  } else {
    extent_ = size - s.baseOffset;
  }
  if (s.rootSize > 0)
    walk.SetPlace(s.rootOffset, s.rootSize);
  // The size was taken after the mapping was made: a file that grew since
  // is mapped again.
  if (s.mapBase && size > static_cast<int64_t>(s.baseOffset) + s.mapSize)
    s.Remap();
  return true;
}

bool c4_Persist::LoadCurrent(c4_Column& walk) {
  c4_Strategy& s = *strategy_;
  int32_t size = s.rootSize;
  if (size <= 0 || s.rootOffset <= 0 || static_cast<int64_t>(s.rootOffset) + size > extent_)
    return false;
  c4_Bytes bytes;
  walk.ReadRange(0, size, bytes, true);
  if (s.failure != 0)
    return false;
  rootWalk_ = bytes;
  if (differences_ && differences_->NumEntries() > 0) {
    // The version on file stays the one a crash falls back to: none of its
    // places may be reused while the amended version is committed.
    if (!c4_TreeCheck::Root(*this, bytes.Contents(), size, extent_, true))
      return false;
    differences_->LatestRoot(rootWalk_);
  }
  if (!c4_TreeCheck::Root(*this, rootWalk_.Contents(), rootWalk_.Size(), extent_))
    return false;
  MarkUsed(s.rootOffset, size);
  const uint8_t* p = rootWalk_.Contents();
  return root_->LoadStructure(&p, p + rootWalk_.Size(), true) && s.failure == 0;
}

void c4_Persist::LoadTree() {
  damage_ = c4_Damage::kNone;
  if (!root_)
    return;
  c4_Column walk(this);
  if (!OpenData(walk))
    return;
  c4_Strategy& s = *strategy_;
  bool ok;
  hasData_ = true;
  if (s.rootSize >= 0) {
    // The tail, and whatever was appended after the datafile, stay put.
    int32_t size = openedSize_;
    if (size - s.baseOffset > extent_)
      MarkUsed(extent_, size - s.baseOffset - extent_);
    ok = LoadCurrent(walk);
  } else {
    LoadOld();
    ok = !oldDamaged_ && s.failure == 0;
    oldBuffer_.reset();
  }
  if (ok)
    return;
  // An impossible datafile: the storage starts empty, and commits to the
  // file are refused (Damage), so nothing of it is overwritten or hidden.
  damage_ = s.failure != 0 ? c4_Damage::kUnreadable : c4_Damage::kStructure;
  ResetRoot();
  hasData_ = false;
  int32_t size = s.FileSize();
  if (size >= 0)
    s.SetBase(size);
  s.rootOffset = -1;
  s.rootSize = -1;
  extent_ = 0;
  if (s.failure == 0)  // visible to the caller; the next commit clears it
    s.RecordFailure({c4_IoKind::kDamaged, 0, "load"});
}

void c4_Persist::LoadOld() {
  c4_Strategy& s = *strategy_;
  oldDamaged_ = false;
  oldRows_ = 0;
  oldBuffer_ = std::make_unique<uint8_t[]>(kOldBufferSize);
  oldCurr_ = oldLimit_ = oldBuffer_.get();
  oldPos_ = s.rootOffset;
  if (oldPos_ <= 0 || oldPos_ >= extent_) {
    oldDamaged_ = true;
    return;
  }
  ReadOldValue();
  int32_t n = ReadOldValue();
  if (oldDamaged_ || n <= 0 || n > extent_) {
    oldDamaged_ = true;
    return;
  }
  std::string text(static_cast<size_t>(n), '\0');
  if (!ReadOldBytes(&text[0], n))
    return;
  text.resize(std::strlen(text.c_str()));
  if (!c4_Field::WithinDepth(text.c_str())) {
    oldDamaged_ = true;  // deeper than the parser descends: columns would be lost
    return;
  }
  root_->Restructure(c4_Field::ParseStructure(text.c_str()));
  for (int i = 0; i < root_->NumFields() && !oldDamaged_; ++i)
    c4_FormatIO::LoadOld(root_->HandlerAt(i), OldFormatType(*root_, i), *this);
  if (!oldDamaged_ && s.FileSize() >= 0)
    MarkUsed(1, s.FileSize());  // nothing of the old data is overwritten
}

c4_HandlerSeq* c4_Persist::LoadStream(c4_Stream* stream) {
  if (!stream)
    return nullptr;
  c4_Marker head;
  int got = 0;
  while (got < c4_Marker::kSize) {
    int n = stream->Read(head.bytes + got, c4_Marker::kSize - got);
    if (n <= 0)
      return nullptr;
    got += n;
  }
  // Only a header announces an image; the old format has none to announce.
  if (!head.IsHeaderLike())
    return nullptr;
  int32_t length = head.Offset();
  if (length < c4_Marker::kSize + c4_Marker::kTailSize)
    return nullptr;

  auto strategy = std::make_unique<c4_StreamStrategy>(length, false);  // filled below
  if (strategy->failure != 0 || strategy->bufferLength != length)
    return nullptr;
  uint8_t* buffer = strategy->buffer.get();
  std::memcpy(buffer, head.bytes, c4_Marker::kSize);
  int32_t have = c4_Marker::kSize;
  // Whole 4096-byte chunks go straight into the image buffer, asked for in
  // one request, so a stream may deliver them in as few reads as it can.
  // The last, partial chunk is asked for in full as before: the stream is
  // left exactly where whole-chunk reads leave it (at its end, when the
  // image is all it holds).
  const int32_t kChunk = 4096;
  const int32_t direct = have + (length - have) / kChunk * kChunk;
  bool ended = false;  // the stream ended early: the image is incomplete
  while (!ended && have < direct) {
    int n = stream->Read(buffer + have, direct - have);
    if (n <= 0)
      ended = true;
    else
      have += std::min<int32_t>(n, direct - have);
  }
  uint8_t chunk[kChunk];
  while (!ended && have < length) {
    int n = stream->Read(chunk, kChunk);
    if (n <= 0) {
      ended = true;
    } else {
      int32_t take = std::min<int32_t>(n, length - have);
      std::memcpy(buffer + have, chunk, static_cast<size_t>(take));
      have += take;
    }
  }
  if (have < length)
    return nullptr;
  strategy->position = length;  // FileSize: the bytes received
  strategy->swapBytes = head.Swapped();
  return OpenImage(strategy.release());
}

c4_HandlerSeq* c4_Persist::LoadImage(std::shared_ptr<const uint8_t> image, int32_t length) {
  if (!image || length < c4_Marker::kSize)
    return nullptr;
  c4_Marker head;
  std::memcpy(head.bytes, image.get(), c4_Marker::kSize);
  // As on a stream: the header announces how many of the bytes are the image.
  if (!head.IsHeaderLike())
    return nullptr;
  int32_t announced = head.Offset();
  if (announced < c4_Marker::kSize + c4_Marker::kTailSize || announced > length)
    return nullptr;
  auto* strategy = new c4_ImageStrategy(std::move(image), announced);
  strategy->swapBytes = head.Swapped();
  return OpenImage(strategy);
}

c4_HandlerSeq* c4_Persist::OpenImage(c4_Strategy* strategy) {
  auto* persist = new c4_Persist(*strategy, true, kModeReadOnly);
  auto* root = new c4_HandlerSeq(persist);
  root->MakeRoot();
  persist->SetRoot(root);
  root->IncRef();
  c4_Column walk(persist);
  bool ok = persist->OpenData(walk) && strategy->rootSize >= 0 && persist->LoadCurrent(walk);
  if (!ok) {
    root->DecRef();  // deletes the persist and the strategy with it
    return nullptr;
  }
  return root;
}

bool c4_Persist::AdoptImage(c4_HandlerSeq& loaded) {
  c4_Persist* from = c4_Persist::Of(loaded.Persist());
  c4_Strategy* source = from ? &from->Strategy() : nullptr;
  auto* buffered = dynamic_cast<c4_StreamStrategy*>(source);
  auto* mapped = dynamic_cast<c4_ImageStrategy*>(source);
  c4_Strategy& s = *strategy_;
  // Only a storage that lives purely in memory: any other has a file whose
  // mapping the columns already use, and a commit to write the data to.
  if (!(buffered ? buffered->Buffer() != nullptr : mapped && mapped->Image()) ||
      source->swapBytes || typeid(s) != typeid(c4_Strategy) ||
      s.mapBase || !ownedStrategy_ || mode_ != kModeReadOnly || differences_ || image_ || !root_ ||
      root_->NumHandlers() != 0)
    return false;
  // The strategy stays the base one (not usable: nothing is ever written);
  // it only gains the image as its mapping, located as LoadStream or
  // LoadImage found it.
  s.mapBase = source->mapBase;
  s.mapSize = source->mapSize;
  s.baseOffset = source->baseOffset;
  s.rootOffset = source->rootOffset;
  s.rootSize = source->rootSize;
  if (buffered)
    image_.reset(buffered->ReleaseBuffer(),
                 [](const uint8_t* bytes) { std::free(const_cast<uint8_t*>(bytes)); });
  else
    image_ = mapped->Image();
  extent_ = from->extent_;
  c4_Column walk(this);
  walk.SetPlace(s.rootOffset, s.rootSize);
  return LoadCurrent(walk);
}

void c4_Persist::SaveStream(c4_Stream* stream, c4_HandlerSeq& root) {
  c4_StreamStrategy strategy(stream);
  if (c4_Persist* p = c4_Persist::Of(root.Persist()))
    strategy.swapBytes = p->Strategy().swapBytes;
  c4_Saver saver(strategy, true, kModeReadOnly, nullptr, nullptr);
  c4_Bytes walk;
  saver.SaveTree(root, nullptr, walk);
}

// --- Used by columns and the saver -------------------------------------------

const uint8_t* c4_Persist::MapBase() const { return strategy_->mapBase; }

int32_t c4_Persist::MapSize() const { return strategy_->mapSize; }

bool c4_Persist::SwapBytes() const { return strategy_->swapBytes; }

int c4_Persist::ReadAt(int32_t pos, void* buffer, int length) {
  return strategy_->ReadAt(pos, buffer, length);
}

bool c4_Persist::TryRead(int32_t pos, void* buffer, int length) {
  int failure = strategy_->failure;
  c4_IoError first = strategy_->firstError;
  bool read = strategy_->ReadAt(pos, buffer, length) == length;
  strategy_->failure = failure;
  strategy_->firstError = first;
  return read;
}

void c4_Persist::MarkUsed(int32_t pos, int32_t len) {
  if (space_ && pos > 0 && len > 0)
    space_->Occupy(pos, len);
}

int32_t c4_Persist::AsideBase(int id) {
  return differences_ ? differences_->BasePosition(id) : 0;
}

void c4_Persist::ApplyAside(int id, c4_Column& column) {
  if (differences_)
    differences_->Apply(id, column);
}

int c4_Persist::AsideEntries() const {
  return differences_ ? differences_->NumEntries() : 0;
}

int64_t c4_Persist::AsideBytes(int id) const {
  return differences_ ? differences_->EntryBytes(id) : 0;
}

void c4_Persist::TakeSpace(std::unique_ptr<c4_Allocator> space) {
  space_ = std::move(space);
}

int32_t c4_Persist::FreeSpace(int32_t* bytes) {
  if (!space_)
    return -1;
  return space_->CountFree(bytes);
}

bool c4_Persist::PlaceFits(int32_t pos, int32_t size) const {
  return size >= 0 && pos > 0 && static_cast<int64_t>(pos) + size <= extent_;
}

// --- Old-format reading --------------------------------------------------------

bool c4_Persist::FillOld() {
  // Reads from the position of the first unconsumed byte, keeping nothing:
  // a value cut off at the end of the buffer is read again whole.
  int32_t at = oldPos_ - static_cast<int32_t>(oldLimit_ - oldCurr_);
  int want = static_cast<int>(std::min<int64_t>(kOldChunk, static_cast<int64_t>(extent_) - at));
  uint8_t* buffer = oldBuffer_.get();
  int n = want > 0 ? strategy_->ReadAt(at, buffer, want) : 0;
  if (n <= 0) {
    oldCurr_ = oldLimit_ = buffer;
    oldPos_ = at;
    return false;
  }
  oldCurr_ = buffer;
  oldLimit_ = buffer + n;
  buffer[n] = 0x80;  // a stop byte: decoding never runs past the data
  oldPos_ = at + n;
  return true;
}

int32_t c4_Persist::ReadOldValue() {
  if (oldDamaged_ || !oldBuffer_)
    return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (oldCurr_ < oldLimit_) {
      const uint8_t* p = oldCurr_;
      int32_t value = 0;
      if (c4_ReadVarint(p, oldLimit_, value)) {
        oldCurr_ = p;
        return value;
      }
      if (oldLimit_ - oldCurr_ >= kOldChunk)
        break;  // a whole chunk holds no complete value: impossible
    }
    if (!FillOld())
      break;
  }
  oldDamaged_ = true;
  return 0;
}

void c4_Persist::ReadOldLocation(c4_Column& column) {
  int32_t size = ReadOldValue();
  if (oldDamaged_ || size <= 0)
    return;
  int32_t pos = ReadOldValue();
  if (oldDamaged_ || !PlaceFits(pos, size)) {
    oldDamaged_ = true;
    return;
  }
  column.SetPlace(pos, size);
}

bool c4_Persist::ReadOldBytes(void* buffer, int n) {
  std::memset(buffer, 0, n > 0 ? static_cast<size_t>(n) : 0);
  if (oldDamaged_ || !oldBuffer_ || n < 0) {
    oldDamaged_ = true;
    return false;
  }
  int32_t at = oldPos_ - static_cast<int32_t>(oldLimit_ - oldCurr_);
  oldCurr_ = oldLimit_ = oldBuffer_.get();
  if (static_cast<int64_t>(at) + n > extent_ || strategy_->ReadAt(at, buffer, n) != n) {
    oldDamaged_ = true;
    return false;
  }
  oldPos_ = at + n;
  return true;
}

bool c4_Persist::SpendOldRows(int32_t rows) {
  oldRows_ += rows > 0 ? rows : 0;
  if (rows < 0 || oldRows_ > c4_TreeCheck::kBaseRowBudget + c4_TreeCheck::kRowsPerByte * extent_)
    oldDamaged_ = true;
  return !oldDamaged_;
}

char c4_Persist::OldFormatType(c4_HandlerSeq& table, int column) {
  if (column < table.NumFields())
    return table.Field()->Subfield(column).Type();
  return table.HandlerAt(column).Type();
}
