#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace vmq::util {
namespace {

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos || end == 1) return path.substr(0, end);
  return path.substr(slash + 1, end - slash - 1);
}

}  // namespace

FileInfo FileInfo::FromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.mode = st.st_mode;
  info.sys = st;
  return info;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open " + path, errno));
  std::string data;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      explicit_bzero(buf, sizeof buf);
      return Fail(SysError("read " + path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  explicit_bzero(buf, sizeof buf);
  return data;
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Fail(SysError("lstat " + path, errno));
  return FileInfo::FromStat(BaseName(path), st);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat " + path, errno));
  return FileInfo::FromStat(BaseName(path), st);
}

Result<Ownership> GetInfoOwnership(const FileInfo& info) {
  if (!info.sys) return Fail("System information not available");
  return Ownership{info.sys->st_uid, info.sys->st_gid};
}

Result<Ownership> GetFileOwnership(const std::string& path) {
  auto info = Lstat(path);
  if (!info) return Fail(info.error());
  auto ids = GetInfoOwnership(*info);
  if (!ids) return Fail("Could not extract ownership for %s: %s", path, ids.error());
  return ids;
}

Result<std::string> GetFileUid(const std::string& path) {
  auto ids = GetFileOwnership(path);
  if (!ids) return Fail(ids.error());
  return std::to_string(ids->uid);
}

Result<bool> FileExists(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(SysError("stat " + path, errno));
}

bool IsCurrentUser(const std::string& username) {
  auto me = CurrentUser();
  return me && me->username == username;
}

Status Lchown(const std::string& path, const std::string& owner) {
  if (IsCurrentUser(owner)) return {};
  auto ids = GetUsernameIds(owner);
  if (!ids) return Fail(ids.error());
  if (::lchown(path.c_str(), ids->uid, ids->gid) != 0) return Fail(SysError("lchown " + path, errno));
  return {};
}

Status Mkdir(const std::string& path, mode_t perm, const std::string& owner) {
  if (::mkdir(path.c_str(), perm) != 0) return Fail(SysError("mkdir " + path, errno));
  if (owner.empty()) return {};
  return Lchown(path, owner);
}

static std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Dir(const std::string& path) {
  const std::string trimmed = TrimTrailingSlashes(path);
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return TrimTrailingSlashes(trimmed.substr(0, slash));
}

Status MkdirAll(const std::string& givenPath, mode_t perm, const std::string& owner) {
  // "a/b/" names the same directory as "a/b"; creating it must not fail on the trailing slash.
  const std::string path = TrimTrailingSlashes(givenPath);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir " + path, ENOTDIR));
  }
  if (errno != ENOENT) return Fail(SysError("stat " + path, errno));

  const std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, perm, owner); !s) return s;
  }
  if (!owner.empty()) return Mkdir(path, perm, owner);
  // Without an owner a directory that appeared meanwhile is as good as one we made.
  if (::mkdir(path.c_str(), perm) != 0) {
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir " + path, err));
  }
  return {};
}

}  // namespace vmq::util
