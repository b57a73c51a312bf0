// Fuzz target: decompression by the zlib command.  The first two bytes pick
// an output buffer size; the rest is given to one-shot decompress and
// inflate and, cut in pieces, to the decompression stream commands.
#include <cstddef>
#include <cstdint>

#include "decompress_harness.h"

namespace {

const char kScript[] = R"(
proc fuzzZlib {data} {
    lassign [fuzzSplit $data] size data
    set size [expr {$size % 70000 + 1}]
    catch {zlib decompress $data $size}
    catch {zlib inflate $data $size}
    foreach kind {sdecompress sinflate} {
        catch {rename fuzzStream {}}
        zlib $kind fuzzStream
        fuzzFeed $data [expr {$size % 97 + 1}] $size {fuzzStream fill} {fuzzStream drain}
        rename fuzzStream {}
    }
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecompress(nullptr, kScript, "fuzzZlib", data, size);
}
