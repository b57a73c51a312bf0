// Fuzz target: decompression by the zstd command.  The first two bytes pick
// a size limit and a piece size; the rest is given to one-shot decompress
// and, cut in pieces, to a decompression stream command.
#include <cstddef>
#include <cstdint>

#include "decompress_harness.h"
#include "zstd_command.h"

namespace {

const char kScript[] = R"(
proc fuzzZstd {data} {
    lassign [fuzzSplit $data] size data
    set limit [expr {$size % 70000 + 1}]
    catch {zstd decompress $data $limit}
    set s [zstd stream decompress]
    fuzzFeed $data [expr {$size % 97 + 1}] $limit [list $s put] [list $s get]
    catch {$s finish}
    catch {$s get $limit}
    catch {$s eof}
    $s close
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecompress(Zstd_Init, kScript, "fuzzZstd", data, size);
}
