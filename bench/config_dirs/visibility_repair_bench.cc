// visibility_repair_bench make DIR python|r     builds a cache tree of about 100,000 entries
// visibility_repair_bench reset DIR USER         gives the tree to USER, directories 0500, files 0400
// visibility_repair_bench run DIR python|r USER  the cache's repair for USER; prints seconds
//
// python: the Python environment cache repair (depth 7, OpenToOwnerAndGroupReadable) over
//   20 environments x lib/python3.11/site-packages x 50 packages x 99 files, every entry above
//   the depth, so each is fixed on its own.
// r: the R library repair (depth 2, OpenToOwner) over 100 libraries x 10 packages x 99 files,
//   fixed a package subtree at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "config/resolution/data_dirs.h"
#include "util/log.h"
#include "util/permissions.h"
#include "util/users.h"

namespace {

bool MakeDir(const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }

bool MakeFiles(const std::string& dir, int n) {
  if (!MakeDir(dir)) return false;
  for (int f = 0; f < n; ++f) {
    const std::string file = dir + "/f" + std::to_string(f) + ".py";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

bool Make(const std::string& root, const std::string& kind) {
  if (!MakeDir(root)) return false;
  if (kind == "python") {
    for (int e = 0; e < 20; ++e) {
      std::string p = root + "/env" + std::to_string(e);
      for (const char* part : {"", "/lib", "/python3.11", "/site-packages"}) {
        p += part;
        if (!MakeDir(p)) return false;
      }
      for (int k = 0; k < 50; ++k) {
        if (!MakeFiles(p + "/pkg" + std::to_string(k), 99)) return false;
      }
    }
    return true;
  }
  for (int l = 0; l < 100; ++l) {
    const std::string lib = root + "/lib" + std::to_string(l);
    if (!MakeDir(lib)) return false;
    for (int k = 0; k < 10; ++k) {
      if (!MakeFiles(lib + "/pkg" + std::to_string(k), 99)) return false;
    }
  }
  return true;
}

int Report(const vmq::util::Error& e) {
  std::fprintf(stderr, "%s\n", e.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  if (mode == "make") return Make(dir, argv[3]) ? 0 : 1;
  if (mode == "reset") {
    auto ids = vmq::util::GetUsernameIds(argv[3]);
    if (!ids) return Report(ids.error());
    if (auto s = vmq::util::ChownR(dir, ids->uid, ids->gid); !s) return Report(s.error());
    auto s = vmq::util::ChmodTree(dir, [](const std::string&, mode_t m) -> mode_t {
      return (m & ~07777) | (S_ISDIR(m) ? 0500 : 0400);
    });
    return s ? 0 : Report(s.error());
  }
  if (mode == "run" && argc == 5) {
    const std::string kind = argv[3];
    // Every entry is wrong twice over, so the repair writes two lines per entry: the standard
    // log goes to /dev/null, formatted and written as in the server.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vmq::util::SetLogFd(devNull);
    vmq::logger::StandardLogger log;
    vmq::util::Context ctx;
    const auto start = std::chrono::steady_clock::now();
    auto s = kind == "python"
                 ? vmq::config::ensureVisibility(log, ctx, "Python environment cache", dir, 7, argv[4],
                                            vmq::util::OpenToOwnerAndGroupReadable)
                 : vmq::config::ensureVisibility(log, ctx, "R library", dir, 2, argv[4], vmq::util::OpenToOwner);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!s) return Report(s.error());
    std::printf("%.4f\n", took.count());
    return 0;
  }
  return 2;
}
