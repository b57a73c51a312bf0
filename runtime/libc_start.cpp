// Start-up that runs on glibc 2.17 as on newer ones (see libc_floor.h).
//
// The build machine's crt1.o calls __libc_start_main@GLIBC_2.34 with no
// constructor function: since 2.34 glibc runs the executable's constructors
// itself.  Older glibc has only the version from before that, which runs
// what it is handed and nothing else, so there the constructors (C++
// statics, the runtime's and the libraries') would never run.  The link
// (--wrap) sends crt1.o's call here, and this passes it on to the old
// version together with a constructor function of its own; glibc 2.34 and
// later still take that version and run what it is handed, so every glibc
// runs the same constructors once.  Destructors need no help: the loader
// runs the executable's .fini_array on every release.
//
// Should the constructors not have run all the same (a glibc that takes
// another path), the program would start with its static objects unmade
// and fail in ways far from the cause; main is entered through a check
// that stops it with a message instead.

#include <unistd.h>

extern "C" {

using MainFunction = int (*)(int, char**, char**);
using InitFunction = void (*)(int, char**, char**);
using FiniFunction = void (*)(void);

// __libc_start_main at the version glibc 2.17 has (glibc_compat_map.tcl).
int ovrin_glibc___libc_start_main(MainFunction main, int argc, char** argv, InitFunction init,
                                  FiniFunction fini, FiniFunction rtldFini, void* stackEnd);

// The executable's constructors: the .init section (crti.o) and the
// .init_array the linker brackets.
void _init(void);
extern InitFunction __init_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_end[] __attribute__((visibility("hidden")));

}  // extern "C"

namespace {

// Set by a constructor; main is entered only when it is set.
bool constructed = false;
// The program's main, as crt1.o hands it.
MainFunction programMain = nullptr;

__attribute__((constructor)) void NoteConstructed() { constructed = true; }

void RunConstructors(int argc, char** argv, char** envp) {
  _init();
  for (InitFunction* at = __init_array_start; at != __init_array_end; ++at) {
    (*at)(argc, argv, envp);
  }
}

int CheckedMain(int argc, char** argv, char** envp) {
  if (!constructed) {
    static const char kMessage[] =
        "ovrin: this C library did not run the program's constructors; it cannot run here\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(127);
  }
  return programMain(argc, argv, envp);
}

}  // namespace

extern "C" int __wrap___libc_start_main(MainFunction main, int argc, char** argv, InitFunction init,
                                        FiniFunction fini, FiniFunction rtldFini, void* stackEnd) {
  programMain = main;
  // A crt1.o from before 2.34 hands its own constructor function.
  return ovrin_glibc___libc_start_main(
      CheckedMain, argc, argv, init != nullptr ? init : RunConstructors, fini, rtldFini, stackEnd);
}
