// c4_CustomViewer defaults, c4_CustomSeq and c4_CustomHandler.
#include "views/custom_viewer.h"

#include <cstdint>

c4_CustomViewer::~c4_CustomViewer() = default;

int c4_CustomViewer::Lookup(c4_Cursor, int& count) {
  count = GetSize();
  return 0;
}

int c4_CustomViewer::NumOrderedKeys() { return 0; }

bool c4_CustomViewer::SetItem(int, int, const c4_Bytes&) { return false; }
bool c4_CustomViewer::InsertRows(int, c4_Cursor, int) { return false; }
bool c4_CustomViewer::RemoveRows(int, int) { return false; }

c4_CustomSeq::c4_CustomSeq(std::unique_ptr<c4_CustomViewer> viewer)
    : c4_HandlerSeq(nullptr), viewer_(std::move(viewer)) {
  // NumRows answers 0 while the columns are added, so no default values are
  // inserted into the new handlers.
  c4_View templ = viewer_->GetTemplate();
  int n = templ.NumProperties();
  for (int i = 0; i < n; ++i) PropIndex(templ.NthProperty(i), true);
  templateColumns_ = NumHandlers();
  inited_ = true;
}

c4_CustomSeq::~c4_CustomSeq() {
  // The viewer goes first: it may hold views whose release reaches tables
  // that the handler part of this sequence does not know about.
  viewer_.reset();
}

int c4_CustomSeq::NumOrderedKeys() { return viewer_->NumOrderedKeys(); }

int c4_CustomSeq::PlaceOfKey(c4_Cursor key, int& found) {
  found = 0;
  if (viewer_->NumOrderedKeys() == 0) return -1;
  int place = viewer_->Lookup(key, found);
  if (place < 0) found = 0;
  return place;
}

bool c4_CustomSeq::NarrowSearch(c4_Cursor key, int& first, int& count) {
  if (count <= 0) {
    count = 0;
    return false;
  }
  int n = 0;
  int i = viewer_->Lookup(key, n);
  if (i < 0) return count > 0;  // the viewer cannot narrow
  if (n <= 0) {
    count = 0;
    return false;
  }
  if (first < i) {
    count -= i - first;
    first = i;
  }
  // In 64 bits: a caller's count may reach to the end of the 32-bit range.
  if (int64_t{first} + count > int64_t{i} + n) count = static_cast<int>(int64_t{i} + n - first);
  if (count > 0) return true;
  count = 0;
  return false;
}

int c4_CustomSeq::NumRows() { return inited_ ? viewer_->GetSize() : 0; }

void c4_CustomSeq::InsertAt(int row, c4_Cursor cursor, int count) {
  viewer_->InsertRows(row, cursor, count);
}

void c4_CustomSeq::RemoveAt(int row, int count) { viewer_->RemoveRows(row, count); }

void c4_CustomSeq::Move(int, int) {}

std::unique_ptr<c4_Handler> c4_CustomSeq::CreateHandler(const c4_Property& prop) {
  return std::make_unique<c4_CustomHandler>(prop, *this);
}

c4_CustomHandler::c4_CustomHandler(const c4_Property& prop, c4_CustomSeq& seq)
    : c4_Handler(prop), seq_(seq) {}

int c4_CustomHandler::Column() {
  int column = seq_.PropIndex(PropId());
  return column < seq_.NumTemplateColumns() ? column : -1;
}

int c4_CustomHandler::ItemSize(int row) {
  int column = Column();
  c4_Bytes& buf = seq_.Buffer();
  if (column < 0 || !seq_.Viewer().GetItem(row, column, buf)) return 0;
  return buf.Size();
}

const void* c4_CustomHandler::Get(int row, int& length) {
  int column = Column();
  c4_Bytes& buf = seq_.Buffer();
  if (column < 0 || !seq_.Viewer().GetItem(row, column, buf)) DefaultValue(buf);
  length = buf.Size();
  return buf.Contents();
}

void c4_CustomHandler::Set(int row, const c4_Bytes& value) {
  int column = Column();
  if (column >= 0) seq_.Viewer().SetItem(row, column, value);
}

void c4_CustomHandler::Insert(int, const c4_Bytes&, int) {}
void c4_CustomHandler::Remove(int, int) {}

c4_View c4_ViewOfViewer(std::unique_ptr<c4_CustomViewer> viewer) {
  return c4_View(new c4_CustomSeq(std::move(viewer)));
}
