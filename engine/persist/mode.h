// c4_Mode: how a storage uses its datafile. The numbers are the ones
// callers of c4_Storage pass; any mode above read-only opens the file for
// writing.
#pragma once

enum c4_Mode : int {
  kModeReadOnly = 0,   // reads only; commits go to an aside storage if any
  kModeReadWrite = 1,  // commits reuse what the previous version leaves free
  kModeExtend = 2,     // commits only append: nothing inside the old datafile is reused
};
