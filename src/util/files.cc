#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/fd.h"
#include "util/path.h"
#include "util/random.h"

namespace vmq::util {

FileInfo FileInfo::FromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.mode = st.st_mode;
  info.sys = st;
  return info;
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(SysError("open " + path, errno));
  return ReadAll(fd.Get(), SIZE_MAX, path);
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait; it has no effect on files.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) return Fail(SysError("open " + path, errno));
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return Fail(SysError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read %s: not a regular file", path));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    return Fail(Error(Sprintf("read %s: larger than %d bytes", path, limit), EFBIG));
  }
  return ReadAll(fd.Get(), limit, path);
}

namespace {

// Gives the temporary file its final mode and owner, its data, and syncs it. Errors name the
// file being written, not its temporary name.
Status FillTemporary(int fd, const std::string& shown, std::string_view data, mode_t mode,
                     const std::optional<Ownership>& owner) {
  if (::fchmod(fd, mode) != 0) return Fail(SysError("chmod " + shown, errno));
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) return Fail(SysError("chown " + shown, errno));
  // fchown clears set-id bits; the mode is set again so that it is exactly what was asked for.
  if (owner && ::fchmod(fd, mode) != 0) return Fail(SysError("chmod " + shown, errno));
  if (auto s = WriteAll(fd, data, shown); !s) return s;
  if (::fsync(fd) != 0) return Fail(SysError("sync " + shown, errno));
  return {};
}

// Names the unnamed file fd (O_TMPFILE) as path; fails with EEXIST when the name is taken.
// AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link works for every process.
int LinkUnnamed(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

Status SyncDir(const std::string& dir) {
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Valid() && ::fsync(dirFd.Get()) != 0 && errno != EINVAL) {
    return Fail(SysError("sync " + dir, errno));
  }
  return {};
}

// The unnamed-file form: nothing has a name until the data is whole and synced.
Status WriteUnnamed(UniqueFd fd, const std::string& dir, const std::string& path, std::string_view data,
                    mode_t mode, Replace replace, const std::optional<Ownership>& owner) {
  if (auto s = FillTemporary(fd.Get(), path, data, mode, owner); !s) return s;
  if (replace == Replace::kNo) {
    if (const int err = LinkUnnamed(fd.Get(), path); err != 0) return Fail(SysError("link " + path, err));
    return SyncDir(dir);
  }
  // rename(2) cannot take an unnamed file: it gets a temporary name first, for a moment only.
  std::string temp;
  for (int attempt = 0;; attempt++) {
    temp = dir + "/." + BaseName(path) + ".tmp-" + RandomString(6);
    const int err = LinkUnnamed(fd.Get(), temp);
    if (err == 0) break;
    if (err != EEXIST || attempt == 100) return Fail(SysError("link " + temp, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(SysError("rename " + path, err));
  }
  return SyncDir(dir);
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Replace replace,
                       std::optional<Ownership> owner) {
  const std::string dir = Dir(path);
  // Linking an unnamed file needs /proc (or a capability); without it, and on file systems
  // without O_TMPFILE, the file is written under a temporary name instead.
  static const bool procFd = ::access("/proc/self/fd", X_OK) == 0;
  if (procFd) {
    UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.Valid()) return WriteUnnamed(std::move(unnamed), dir, path, data, mode, replace, owner);
  }

  std::string temp = dir + "/." + BaseName(path) + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.Valid()) return Fail(SysError("open " + path, errno));
  Status done = [&]() -> Status {
    if (auto s = FillTemporary(fd.Get(), path, data, mode, owner); !s) return s;
    if (auto s = fd.Close(path); !s) return s;
    if (replace == Replace::kNo) {
      // link(2) fails when the name exists, so a file another writer put there first stays.
      if (::link(temp.c_str(), path.c_str()) != 0) return Fail(SysError("link " + path, errno));
      ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      return Fail(SysError("rename " + path, errno));
    }
    return {};
  }();
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  // The new name is durable only once the folder itself is synced.
  return SyncDir(dir);
}

Status RemoveTemporaries(const std::string& path) {
  const std::string dir = Dir(path);
  const std::string prefix = "." + BaseName(path) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr && (errno == ENOENT || errno == ENOTDIR)) return {};
  if (d == nullptr) return Fail(SysError("open " + dir, errno));
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) stale.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : stale) {
    const std::string p = JoinPath(dir, name);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove " + p, errno));
  }
  return {};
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

Result<bool> ExistsFromStat(const std::string& path, int statErrno) {
  if (statErrno == 0) return true;
  if (statErrno == ENOENT) return false;
  return Fail(SysError("stat " + path, statErrno));
}

Result<bool> FileExists(const std::string& path) {
  struct stat st{};
  return ExistsFromStat(path, ::stat(path.c_str(), &st) == 0 ? 0 : errno);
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
