// Running out of memory while storages close, script values go and
// interpreters are deleted: these run in destructors and in Tcl's free
// callbacks, where an exception ends the process. Every C++ allocation
// from the Nth on fails (Tcl's own allocator is left alone), for each N
// until the step completes; the process must live on, and the datafile
// must hold either version.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <unistd.h>

#include "cv4tcl.h"

namespace {

// Allocations left before every further one fails; -1: no limit.
long gAllowed = -1;

void* Allocate(std::size_t n) {
  if (gAllowed == 0) throw std::bad_alloc();
  if (gAllowed > 0) --gAllowed;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A storage with committed rows, nested views and strings, uncommitted
// changes (so closing auto-commits), and script values that hold paths
// into it: cursors, rows of nested views, a temporary row, a view object.
const char* const kSetup = R"(
  cv::file open db $file
  cv::view layout db.t {x:I s sub[y:I w]}
  for {set i 0} {$i < 40} {incr i} {
    cv::row append db.t x $i s "row $i"
    cv::row append db.t!$i.sub y $i w "sub $i"
  }
  cv::file commit db
  # Reopened: the columns read from the file's mapping.
  cv::file close db
  cv::file open db $file
  cv::set db.t!0 x 99 s changed
  cv::row append db.t!1.sub y 7 w seven
  set keep [list db.t!2 db.t!3.sub!0 [cv::get db.t!4.sub!0 w]]
  cv::view size db.t!5.sub
  set temp [cv::row create a 1 b two]
  set object [cv::view open db.t]
  $object size
  set nested [cv::view open db.t!6.sub]
  $nested size
)";

std::string ScratchPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

// What the datafile holds, from a fresh interpreter: x of row 0 and the
// size of row 1's nested view.
std::string Holds(const std::string& file) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  EXPECT_EQ(Cv4tcl_Init(interp), TCL_OK);
  Tcl_SetVar(interp, "file", file.c_str(), 0);
  int code = Tcl_Eval(interp,
                      "cv::file open r $file -readonly\n"
                      "list [cv::get r.t!0 x] [cv::view size r.t!1.sub] [cv::view size r.t]");
  std::string result = Tcl_GetStringResult(interp);
  if (code != TCL_OK) result = "error: " + result + " " + Tcl_GetVar(interp, "errorCode", 0);
  Tcl_DeleteInterp(interp);
  return result;
}

struct Step {
  const char* what;
  const char* script;  // run with allocations limited; "": delete the interpreter
  const char* after;   // run without a limit, when the interpreter is left
  bool pending;        // whether the changes may still be uncommitted after all
};

// Returns whether the step ran within the limit (so that larger limits
// need not be tried).
bool RunLimited(const std::string& file, const Step& step, long allowed) {
  std::remove(file.c_str());
  Tcl_Interp* interp = Tcl_CreateInterp();
  EXPECT_EQ(Cv4tcl_Init(interp), TCL_OK);
  Tcl_SetVar(interp, "file", file.c_str(), 0);
  EXPECT_EQ(Tcl_Eval(interp, kSetup), TCL_OK) << Tcl_GetStringResult(interp);
  gAllowed = allowed;
  int code = TCL_OK;
  if (*step.script) {
    code = Tcl_Eval(interp, step.script);
  } else {
    Tcl_DeleteInterp(interp);
    interp = nullptr;
  }
  bool within = gAllowed != 0;
  gAllowed = -1;
  std::string message = interp ? Tcl_GetStringResult(interp) : "";
  if (code != TCL_OK) {
    EXPECT_NE(message.find("out of memory"), std::string::npos) << message;
  }
  if (interp) {
    EXPECT_EQ(Tcl_Eval(interp, step.after), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
  }
  // The version committed before, or the one with the changes; the latter
  // whenever the step ran to its end.
  std::string holds = Holds(file);
  if (within || !step.pending) {
    EXPECT_EQ(holds, "99 2 40");
  } else {
    EXPECT_TRUE(holds == "0 1 40" || holds == "99 2 40") << holds;
  }
  return within;
}

class AllocFault : public ::testing::TestWithParam<Step> {};

TEST_P(AllocFault, EveryAllocationFailing) {
  std::string file = ScratchPath("alloc-fault.dat");
  bool done = false;
  long allowed = 0;
  for (; !done && allowed < 200000; ++allowed) {
    SCOPED_TRACE(allowed);
    done = RunLimited(file, GetParam(), allowed);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(done);
  RecordProperty("allocations", static_cast<int>(allowed));
  std::remove(file.c_str());
}

// A commit that failed for want of memory leaves its changes pending: the
// next one writes them.
INSTANTIATE_TEST_SUITE_P(
    Steps, AllocFault,
    ::testing::Values(Step{"close", "cv::file close db", "", true},
                      Step{"values go", "unset keep temp; rename $object {}", "", false},
                      Step{"close, then values go", "cv::file close db; unset keep temp", "", true},
                      Step{"interpreter deleted", "", "", true},
                      // The object holds the storage's table: the storage
                      // goes (and commits) only when the object goes.
                      Step{"close, then the view object goes", "cv::file close db; rename $object {}",
                           "", true},
                      Step{"close, then both objects go",
                           "cv::file close db; rename $object {}; rename $nested {}", "", true},
                      Step{"the view object goes, then close", "rename $object {}; cv::file close db",
                           "", true},
                      Step{"commit", "cv::file commit db", "cv::file commit db", false}),
    [](const ::testing::TestParamInfo<Step>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace

int main(int argc, char** argv) {
  Tcl_FindExecutable(argv[0]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
