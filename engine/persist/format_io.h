// c4_FormatIO: how the value formats take part in persistence.
//
// Save hands a handler's columns to the commit's c4_Saver (which places and
// writes them); LoadOld sets a handler up from a datafile of the older
// layout, reading its column locations through the c4_Persist's old-format
// reader, strictly in table order.  Both reach the handler's format through
// c4_Handler::Accept (core/format_visitor.h) and do nothing for a handler
// that is no format.  The formats' serialised forms are stated in
// core/format_*.h; what is written here follows the saver's and the
// reader's conventions (persist/saver.h, persist/persist.h).
//
// Neither reports failure: the saver records its own, and a damaged old
// layout is recorded by the c4_Persist (OldFormatDamaged), after which
// nothing more is read.
#pragma once

#include <cstdint>

class c4_FormatB;
class c4_FormatV;
class c4_FormatX;
class c4_Handler;
class c4_Persist;
class c4_Saver;

class c4_FormatIO {
 public:
  static void Save(c4_Handler& handler, c4_Saver& saver);
  // type: the property's type letter in the older layout (M, B, S...).
  static void LoadOld(c4_Handler& handler, char type, c4_Persist& persist);

 private:
  class Saving;
  class LoadingOld;

  static void Save(c4_FormatX& format, c4_Saver& saver);
  static void Save(c4_FormatB& format, c4_Saver& saver);
  static void Save(c4_FormatV& format, c4_Saver& saver);
  static void LoadOld(c4_FormatX& format, c4_Persist& persist);
  static void LoadOld(c4_FormatB& format, char type, c4_Persist& persist);
  static void LoadOld(c4_FormatV& format, c4_Persist& persist);

  // The steps of the byte formats' Save and LoadOld.
  static bool AnyMemoBelow(const c4_FormatB& format, int rows);
  static void RewriteMemoColumns(c4_FormatB& format, c4_Saver& saver, int rows);
  static void ResetSizes(c4_FormatB& format, int rows);
  static void SetInline(c4_FormatB& format, int row, const uint8_t* bytes, int32_t n);
  static void DecideMemos(c4_FormatB& format, c4_Saver& saver, int rows);
  static void LoadOldMemos(c4_FormatB& format, int rows, c4_Persist& persist);
  static void LoadOldBytes(c4_FormatB& format, int rows, c4_Persist& persist);
  static bool OldColumnsSwapped(c4_FormatB& format, int rows);
  static void LoadOldStrings(c4_FormatB& format, int rows, c4_Persist& persist);
};
