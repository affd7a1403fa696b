#include "util/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/fd.h"
#include "util/path.h"

namespace vmq::util {
namespace {

constexpr std::string_view kSkipDir = "skip this directory";

size_t Slashes(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

// The level of a path below root counts the "/" that joining added; a root written with a
// trailing "/" ("/" itself included) must not count it twice.
size_t RootSlashes(std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  return Slashes(root);
}

// Reads the names of an open directory stream, sorted by bytes, and closes the stream.
Result<std::vector<std::string>> readNamesAndClose(DIR* d, const std::string& dir) {
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(SysError("readdirent " + dir, err));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lists the directory that dirFd holds, sorted by bytes; the descriptor stays open.
Result<std::vector<std::string>> readDirNamesAt(int dirFd, const std::string& dir) {
  const int fd = ::dup(dirFd);
  if (fd < 0) return Fail(SysError("open " + dir, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return Fail(SysError("open " + dir, err));
  }
  return readNamesAndClose(d, dir);
}

// A directory open for the walk; the entries below it are looked up relative to it, so that
// no path is resolved again from the top and no link swapped in on the way is followed.
class OpenDir {
 public:
  OpenDir(int parentFd, const char* name)
      : fd_(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), err_(fd_.Valid() ? 0 : errno) {}
  int fd() const { return fd_.Get(); }
  int err() const { return err_; }

 private:
  UniqueFd fd_;
  int err_;
};

// Visits the entry `name` of parentFd, known by `path`.
Status Visit(const Context& ctx, int parentFd, const char* name, const std::string& path, const FileInfo& info,
             const WalkFunc& predicate, const WalkFunc& walk) {
  if (!info.IsDir()) return walk(path, &info, nullptr);

  OpenDir dir(parentFd, name);
  auto names = dir.fd() < 0 ? Result<std::vector<std::string>>(Fail(SysError("open " + path, dir.err())))
                            : readDirNamesAt(dir.fd(), path);
  const Error* listErr = names ? nullptr : &names.error();
  const Status skip = predicate(path, &info, listErr);
  if (!names || !skip) return walk(path, &info, listErr);

  for (const std::string& entryName : *names) {
    if (ctx.IsCancelled()) return std::unexpected(Context::CancelledError());
    const std::string entry = JoinPath(path, entryName);
    struct stat st{};
    if (::fstatat(dir.fd(), entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int sysErr = errno;
      const Error err = SysError("lstat " + entry, sysErr);
      Status s = walk(entry, nullptr, &err);
      if (!s && !IsSkipDir(s.error())) return s;
      continue;
    }
    const FileInfo entryInfo = FileInfo::FromStat(entryName, st);
    Status s = Visit(ctx, dir.fd(), entryName.c_str(), entry, entryInfo, predicate, walk);
    if (!s) {
      if (entryInfo.IsDir() && IsSkipDir(s.error())) continue;
      return s;
    }
  }
  return walk(path, &info, nullptr);
}

}  // namespace

Error SkipDirError() { return Error(ErrorKind::kSkipDir, std::string(kSkipDir)); }
bool IsSkipDir(const Error& err) { return err.Kind() == ErrorKind::kSkipDir; }

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(SysError("open " + dir, errno));
  return readNamesAndClose(d, dir);
}

Status WalkPostorder(const Context& ctx, const std::string& root, const WalkFunc& predicate,
                     const WalkFunc& walk) {
  auto info = Lstat(root);
  Status s = info ? Visit(ctx, AT_FDCWD, root.c_str(), root, *info, predicate, walk)
                  : walk(root, nullptr, &info.error());
  if (!s && IsSkipDir(s.error())) return {};
  return s;
}

Status WalkDepth(const Context& ctx, const std::string& root, int depth, const WalkFunc& walk) {
  const size_t rootSlashes = RootSlashes(root);
  const WalkFunc atDepth = [&](const std::string& path, const FileInfo*, const Error*) -> Status {
    const size_t level = path == root ? 0 : Slashes(path) - rootSlashes;
    if (depth >= 0 && level == static_cast<size_t>(depth)) {
      return std::unexpected(SkipDirError());
    }
    return {};
  };
  return WalkPostorder(ctx, root, atDepth, walk);
}

}  // namespace vmq::util
