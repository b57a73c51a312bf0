// Fuzz target: decompression by the zlib command.  The first two bytes pick
// an output buffer size; the rest is given to one-shot decompress and
// inflate and, cut in pieces, to the decompression stream commands.
#include <cstddef>
#include <cstdint>

#include "tcl_harness.h"

namespace {

const char kScript[] = R"(
proc fuzzZlib {data} {
    binary scan $data Su size
    if {![info exists size]} { set size 1 }
    set size [expr {$size % 70000 + 1}]
    set data [string range $data 2 end]
    catch {zlib decompress $data $size}
    catch {zlib inflate $data $size}
    foreach kind {sdecompress sinflate} {
        catch {rename fuzzStream {}}
        zlib $kind fuzzStream
        set at 0
        set n [string length $data]
        set step [expr {$size % 97 + 1}]
        for {set k 0} {$at < $n && $k < 2000} {incr k} {
            catch {fuzzStream fill [string range $data $at [expr {$at + $step - 1}]]}
            incr at $step
            for {set j 0} {$j < 4} {incr j} {
                if {[catch {fuzzStream drain $size} out] || $out eq ""} break
            }
        }
        rename fuzzStream {}
    }
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (FuzzEvalOrDie(kScript), true);
  (void)ready;
  if (size > (1u << 18)) return 0;
  FuzzCall("fuzzZlib", data, size);
  return 0;
}
