// Keeps the oldest glibc the executables run on where the static C++
// runtime alone would raise it.
//
// libstdc++'s std::random_device refers to arc4random, which glibc has only
// since 2.36; nothing here uses std::random_device, yet the reference comes
// along with the library's string code.  The link maps it (--wrap) to this
// definition, which draws from getrandom (glibc 2.25).

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t __wrap_arc4random(void) {
  std::uint32_t value = 0;
  unsigned char* at = reinterpret_cast<unsigned char*>(&value);
  std::size_t left = sizeof value;
  while (left > 0) {
    ssize_t n = getrandom(at, left, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // arc4random cannot fail either: there is no error to report.
      std::abort();
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return value;
}
