// The handler std::terminate calls, in place of the static C++ runtime's
// verbose one, which names the uncaught exception's type through the C++
// demangler and so carries the whole demangler (about 40 KB) into every
// installer. Nothing here lets an exception escape on purpose; should one
// ever do so, a plain message and abort() tell as much as an installer's
// user can act on.

#include <unistd.h>

#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static const char kMessage[] = "ovrin: terminated by an unexpected internal error\n";
  // write(2) only: the handler may run with the heap or stdio in any state.
  ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::abort();
}

}  // namespace __gnu_cxx
