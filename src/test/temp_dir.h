// A temporary folder for a test, removed with everything in it at the end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "test/files.h"

namespace vmq::test {

// RemoveTree removes path and everything below it, relative to the folders' descriptors and
// without following a link, so that an entry that another account swapped for a link takes
// nothing outside with it; iteratively, however deep. Without root, folders the test made
// unreadable or read-only are opened up first. Another file system mounted below is left
// alone. Returns "" or what it could not remove.
inline std::string RemoveTree(const std::string& path) {
  const bool root = ::geteuid() == 0;
  std::string failures;
  const auto fail = [&](const std::string& what, int err) {
    failures += (failures.empty() ? "" : "; ") + what + ": " + std::strerror(err);
  };
  struct stat top{};
  if (::lstat(path.c_str(), &top) != 0) return errno == ENOENT ? "" : (fail(path, errno), failures);
  if (!S_ISDIR(top.st_mode)) return ::unlink(path.c_str()) == 0 ? "" : (fail(path, errno), failures);
  // Opens the folder name of parent for removing what it holds.
  const auto open = [&](int parent, const char* name) -> DIR* {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, kFlags);
    if (fd < 0 && errno == EACCES && !root && ::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0) {
      fd = ::openat(parent, name, kFlags);
    }
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev) {
      errno = EXDEV;
      ::close(fd);
      return nullptr;
    }
    if (!root && (st.st_mode & 0700) != 0700) (void)::fchmod(fd, 0700);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) ::close(fd);
    return dir;
  };
  struct Level {
    DIR* dir;
    std::string name;  // as its parent holds it; the whole path for the top
    std::string shown;
    int passes;
    bool failed;  // something in it stays: no second look
  };
  std::vector<Level> stack;
  if (DIR* dir = open(AT_FDCWD, path.c_str())) {
    stack.push_back({dir, path, path, 0, false});
  } else {
    fail(path, errno);
    return failures;
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    errno = 0;
    if (const dirent* e = ::readdir(level.dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const int at = ::dirfd(level.dir);
      if (::unlinkat(at, name.c_str(), 0) == 0) continue;
      const std::string shown = level.shown + "/" + name;
      if (errno == EISDIR) {
        if (DIR* dir = open(at, name.c_str())) {
          stack.push_back({dir, name, shown, 0, false});
          continue;
        }
      }
      fail(shown, errno);
      level.failed = true;
      continue;
    }
    // The folder is empty now, unless entries came while it was read: a second look.
    const int parent = stack.size() > 1 ? ::dirfd(stack[stack.size() - 2].dir) : AT_FDCWD;
    if (::unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOTEMPTY && !level.failed && ++level.passes < 3) {
        ::rewinddir(level.dir);
        continue;
      }
      fail(level.shown, errno);
    }
    ::closedir(level.dir);
    stack.pop_back();
    if (!failures.empty() && !stack.empty()) stack.back().failed = true;
  }
  return failures;
}

// MakeTempDir makes a fresh folder, $TMPDIR/PREFIX-XXXXXX (/tmp without TMPDIR), mode 0700,
// and returns its path; RemoveTree removes it. A test that cannot have one ends at once.
inline std::string MakeTempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "test::MakeTempDir: cannot make %s: %s\n", templ.c_str(), std::strerror(errno));
    std::abort();
  }
  return templ;
}

// TempDir is a folder of MakeTempDir's for the object's lifetime.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vmq-test") : path_(MakeTempDir(prefix)) {}
  ~TempDir() {
    if (const std::string left = RemoveTree(path_); !left.empty()) {
      std::fprintf(stderr, "test::TempDir: left behind: %s\n", left.c_str());
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Dir and File create an entry (and the folders on the way to it) with the given mode, the
  // umask not applied.
  std::string Dir(const std::string& rel, mode_t mode = 0755) const {
    const std::string p = *this / rel;
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      ::mkdir((*this / rel.substr(0, slash)).c_str(), 0755);
    }
    ::mkdir(p.c_str(), mode);
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string File(const std::string& rel, mode_t mode = 0644, std::string_view content = "") const {
    const std::string p = *this / rel;
    WriteFile(p, content);
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

}  // namespace vmq::test
