// Fuzz target: a payload's boot steps.  The input is appended to a few bytes
// standing for the executable, and the runtime's own boot procedures and
// payload rules (the package Ovrinpayload) find the datafile at its end, map
// it in place into a storage with ::tcl::OvrinMapDatafile, look up boot.tcl
// and unpack and check it, as the start-up does; the signature check and
// the boot script itself are not run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "embedded_scripts.h"
#include "payload_rules.h"
#include "tcl_harness.h"

namespace {

// The steps of the boot after the payload is found, as the pre-init script
// runs them for an executable, with the signature check and the evaluation
// of the boot script left out; the storage and any channel are closed
// afterwards.
const char kScript[] = R"(
proc fuzzBoot {file} {
    catch {
        set found [ovrinCvFindBeginning $file]
        if {$found ne "-"} {
            lassign $found chan length
            set start [tell $chan]
            close $chan
            ::tcl::OvrinMapDatafile exe $file $start $length
            ::ovrin::payload::bootScript exe
        }
    }
    catch {cv::file close exe}
    foreach ch [chan names] {
        if {$ch ni {stdin stdout stderr}} { catch {close $ch} }
    }
}
)";

const std::string& PayloadFile() {
  static const std::string path = [] {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/ovrin_boot_fuzz_%d", static_cast<int>(getpid()));
    return std::string(name);
  }();
  return path;
}

void RemovePayloadFile() { unlink(PayloadFile().c_str()); }

void SetUp() {
  // The pre-init script's procedures, without its final call that boots.
  std::string text = kOvrinPreInitScript;
  size_t last = text.rfind("\novrinPreInit");
  if (last == std::string::npos) std::exit(4);
  text.resize(last + 1);
  Tcl_StaticPackage(nullptr, "Ovrinpayload", Ovrinpayload_Init, nullptr);
  FuzzEvalOrDie(text.c_str());
  FuzzEvalOrDie(kScript);
  std::atexit(RemovePayloadFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUp(), true);
  (void)ready;
  if (size > (1u << 20)) return 0;
  const std::string& path = PayloadFile();
  // A new file each time: a mapping of the last one, were any left, keeps
  // its own bytes instead of seeing them truncated under it.
  RemovePayloadFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  static const char kExecutable[] = "\x7f" "ELF stand-in for the runtime executable\n";
  std::fwrite(kExecutable, 1, sizeof kExecutable - 1, f);
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  Tcl_Obj* name = Tcl_NewStringObj(path.c_str(), -1);
  Tcl_IncrRefCount(name);
  Tcl_Obj* words[2] = {Tcl_NewStringObj("fuzzBoot", -1), name};
  Tcl_IncrRefCount(words[0]);
  Tcl_EvalObjv(FuzzInterp(), 2, words, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(words[0]);
  Tcl_DecrRefCount(name);
  Tcl_ResetResult(FuzzInterp());
  return 0;
}
