// Shared by the decompression fuzz targets (zlib, zstd).  An input is two
// bytes, a big-endian number that picks a size limit and a piece size, then
// the compressed data; each target's script gives it to its command's
// one-shot forms and, cut in pieces, to its stream commands.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tcl_harness.h"

// Procedures for the targets' scripts:
//   fuzzSplit data
//       the first two bytes as a number (1 when there are fewer) and the rest
//   fuzzFeed data step limit put get
//       hands data in pieces of step bytes to {*}$put; after each piece runs
//       {*}$get $limit until it fails or gives nothing, four times at most
inline constexpr char kFuzzDecompressScript[] = R"(
proc fuzzSplit {data} {
    binary scan $data Su size
    if {![info exists size]} { set size 1 }
    list $size [string range $data 2 end]
}
proc fuzzFeed {data step limit put get} {
    set at 0
    set n [string length $data]
    for {set k 0} {$at < $n && $k < 2000} {incr k} {
        catch {{*}$put [string range $data $at [expr {$at + $step - 1}]]}
        incr at $step
        for {set j 0} {$j < 4} {incr j} {
            if {[catch {{*}$get $limit} out] || $out eq ""} break
        }
    }
}
)";

// The body of a target's LLVMFuzzerTestOneInput: on first use runs init
// (when given) on the interpreter, exiting when it fails, and evaluates the
// procedures above and script; then calls proc on inputs of up to 256 KiB.
inline int FuzzDecompress(Tcl_PackageInitProc* init, const char* script, const char* proc,
                          const uint8_t* data, size_t size) {
  static bool ready = [&] {
    if (init != nullptr && init(FuzzInterp()) != TCL_OK) std::exit(2);
    FuzzEvalOrDie(kFuzzDecompressScript);
    FuzzEvalOrDie(script);
    return true;
  }();
  (void)ready;
  if (size > (1u << 18)) return 0;
  FuzzCall(proc, data, size);
  return 0;
}
