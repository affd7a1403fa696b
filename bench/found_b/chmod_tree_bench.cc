// chmod_tree_bench make DIR DIRS FILES   builds DIR with DIRS directories of FILES files each
// chmod_tree_bench reset DIR             sets directories to 0700 and files to 0600
// chmod_tree_bench run DIR               ChmodTree(DIR, OpenToOwnerAndGroupReadable); prints seconds
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/permissions.h"

// Times a recursive permission change over a tree that it can also build and put back to a known
// state. A tree is made once, then reset and run can alternate on it, so that runs start from the
// same modes.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  if (mode == "make" && argc == 5) {
    const int dirs = std::atoi(argv[3]);
    const int files = std::atoi(argv[4]);
    // Fails if the directory exists, so a new tree is never mixed with an old one.
    if (::mkdir(dir.c_str(), 0700) != 0) return 1;
    for (int d = 0; d < dirs; ++d) {
      const std::string sub = dir + "/d" + std::to_string(d);
      if (::mkdir(sub.c_str(), 0700) != 0) return 1;
      for (int f = 0; f < files; ++f) {
        const std::string file = sub + "/file" + std::to_string(f) + ".txt";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        ::close(fd);
      }
    }
    return 0;
  }
  if (mode == "reset") {
    auto s = vmq::util::ChmodTree(dir, [](const std::string&, mode_t m) -> mode_t {
      // Keeps the file type bits and replaces the rest, set-id and sticky bits included: a
      // directory of 040755 becomes 040700, a regular file of 0100644 becomes 0100600.
      return (m & ~07777) | (S_ISDIR(m) ? 0700 : 0600);
    });
    return s ? 0 : 1;
  }
  if (mode == "run") {
    const auto start = std::chrono::steady_clock::now();
    auto s = vmq::util::ChmodTree(dir, vmq::util::OpenToOwnerAndGroupReadable);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().Message().c_str());
      return 1;
    }
    std::printf("%.4f\n", took.count());
    return 0;
  }
  return 2;
}
