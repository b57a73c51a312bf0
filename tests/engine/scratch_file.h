// A temporary file for engine tests, removed when the object goes away.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Holds a uniquely named file under /tmp for the object's lifetime; copying is disabled because
// two owners would both unlink the same path.
class ScratchFile {
 public:
  // Creates the file holding contents.
  explicit ScratchFile(const std::vector<unsigned char>& contents = {}) {
    // A writable array, since mkstemp replaces the X characters in place.
    char name[] = "/tmp/colvane_test_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path_ = name;
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is retried.
    while (done < contents.size()) {
      ssize_t n = write(fd, contents.data() + done, contents.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const char* path() const { return path_.c_str(); }

  std::vector<unsigned char> Read() const {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return bytes;
    // An int keeps EOF distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return bytes;
  }

 private:
  std::string path_;
};
