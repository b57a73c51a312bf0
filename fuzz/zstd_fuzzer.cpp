// Fuzz target: decompression by the zstd command.  The first two bytes pick
// a size limit and a piece size; the rest is given to one-shot decompress
// and, cut in pieces, to a decompression stream command.
#include <cstddef>
#include <cstdint>

#include "tcl_harness.h"
#include "zstd_command.h"

namespace {

const char kScript[] = R"(
proc fuzzZstd {data} {
    binary scan $data Su size
    if {![info exists size]} { set size 1 }
    set limit [expr {$size % 70000 + 1}]
    set data [string range $data 2 end]
    catch {zstd decompress $data $limit}
    set s [zstd stream decompress]
    set at 0
    set n [string length $data]
    set step [expr {$size % 97 + 1}]
    for {set k 0} {$at < $n && $k < 2000} {incr k} {
        catch {$s put [string range $data $at [expr {$at + $step - 1}]]}
        incr at $step
        for {set j 0} {$j < 4} {incr j} {
            if {[catch {$s get $limit} out] || $out eq ""} break
        }
    }
    catch {$s finish}
    catch {$s get $limit}
    catch {$s eof}
    $s close
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Zstd_Init(FuzzInterp()), FuzzEvalOrDie(kScript), true);
  (void)ready;
  if (size > (1u << 18)) return 0;
  FuzzCall("fuzzZstd", data, size);
  return 0;
}
