// Test support: a storage's contents as one text, and a sample storage that
// uses every value type, nested views and a large byte value.
#pragma once

#include <string>

#include <algorithm>

#include "core/bytes.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/storage.h"

// Every value of every row, recursively; byte values by size and a checksum.
inline std::string Dump(const c4_View& v) {
  std::string out = "{";
  // Stored tables: only what their structure defines (and a commit saves).
  int n = v.NumProperties();
  if (auto* t = dynamic_cast<c4_HandlerSeq*>(v.Sequence()))
    if (t->Field()) n = std::min(n, t->NumFields());
  for (int r = 0; r < v.GetSize(); ++r) {
    out += "(";
    for (int i = 0; i < n; ++i) {
      c4_Property p = v.NthProperty(i);
      c4_ValueRef ref = v[r][p];
      out += std::string(p.Name()) + "=";
      switch (p.Type()) {
        case 'I': out += std::to_string(ref.GetInt()); break;
        case 'L': out += std::to_string(ref.GetLong()); break;
        case 'F': out += std::to_string(ref.GetFloat()); break;
        case 'D': out += std::to_string(ref.GetDouble()); break;
        case 'S': out += std::string("'") + ref.GetString() + "'"; break;
        case 'B': {
          c4_Bytes b;
          ref.GetData(b);
          uint32_t sum = 0;
          for (int k = 0; k < b.Size(); ++k) sum = sum * 31 + b.Contents()[k];
          out += "#" + std::to_string(b.Size()) + "/" + std::to_string(sum);
          break;
        }
        case 'V': out += Dump(ref.GetView()); break;
        default: out += "?";
      }
      out += ";";
    }
    out += ")";
  }
  return out + "}";
}

inline std::string Dump(c4_Storage& s) { return std::string(s.Description()) + Dump(static_cast<c4_View&>(s)); }

inline const char* kSampleLayout = "t[i:I,l:L,f:F,d:D,s:S,b:B,v[x:I,w:S]]";

// Rows of the sample view: values of every type, some rows with nested
// rows, row 1 with a byte value large enough to become a memo.
inline void FillSample(c4_Storage& s, int rows, int salt = 0) {
  static const c4_Property pI('I', "i"), pL('L', "l"), pF('F', "f"), pD('D', "d"),
      pS('S', "s"), pB('B', "b"), pV('V', "v"), pX('I', "x"), pW('S', "w");
  c4_View t = s.ViewAs(kSampleLayout);
  for (int r = 0; r < rows; ++r) {
    int k = r + salt;
    c4_Row row;
    row[pI].SetInt(k * 1000 - 70000);
    row[pL].SetLong((int64_t)k << 40);
    row[pF].SetFloat(k * 0.5);
    row[pD].SetDouble(k / 3.0);
    row[pS].SetString(k % 3 ? ("s" + std::to_string(k)).c_str() : "");
    std::string bytes(r == 1 ? 20000 : k % 5, (char)('a' + k % 26));
    row[pB].SetData(c4_Bytes(bytes.data(), (int)bytes.size()));
    t.Add(row);
    c4_View v = t[t.GetSize() - 1][pV].GetView();
    for (int j = 0; j < k % 4; ++j) {
      c4_Row sub;
      sub[pX].SetInt(j - k);
      sub[pW].SetString(("w" + std::to_string(j)).c_str());
      v.Add(sub);
    }
  }
}
