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
#include "util/walk.h"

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

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit, FinalLink link) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait; it has no effect on files.
  const int noFollow = link == FinalLink::kRefuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow));
  if (!fd.Valid()) {
    if (errno == ELOOP && noFollow) return Fail(Error("open " + path + ": is a symbolic link", ELOOP));
    return Fail(SysError("open " + path, errno));
  }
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

// Names the unnamed file fd (O_TMPFILE) as name in the folder dirFd; fails with EEXIST when the
// name is taken. AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link works for every process.
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
  if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// The new name is durable only once the folder itself is synced; dirFd may be an O_PATH
// descriptor, which cannot be synced itself.
Status SyncDir(int dirFd, const std::string& shown) {
  UniqueFd d(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.Valid() && ::fsync(d.Get()) != 0 && errno != EINVAL) return Fail(SysError("sync " + Dir(shown), errno));
  return {};
}

std::string TemporaryName(const std::string& name) { return "." + name + ".tmp-" + RandomString(6); }

// The unnamed-file form: nothing has a name until the data is whole and synced.
Status WriteUnnamed(UniqueFd fd, int dirFd, const std::string& name, const std::string& shown,
                    std::string_view data, mode_t mode, Replace replace, const std::optional<Ownership>& owner) {
  if (auto s = FillTemporary(fd.Get(), shown, data, mode, owner); !s) return s;
  if (replace == Replace::kNo) {
    if (const int err = LinkUnnamed(fd.Get(), dirFd, name); err != 0) return Fail(SysError("link " + shown, err));
    return SyncDir(dirFd, shown);
  }
  // rename(2) cannot take an unnamed file: it gets a temporary name first, for a moment only.
  std::string temp;
  for (int attempt = 0;; attempt++) {
    temp = TemporaryName(name);
    const int err = LinkUnnamed(fd.Get(), dirFd, temp);
    if (err == 0) break;
    if (err != EEXIST || attempt == 100) return Fail(SysError("link " + JoinPath(Dir(shown), temp), err));
  }
  if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirFd, temp.c_str(), 0);
    return Fail(SysError("rename " + shown, err));
  }
  return SyncDir(dirFd, shown);
}

// Writes name in the folder dirFd; shown is the path that messages name.
Status WriteAtomicIn(int dirFd, const std::string& name, const std::string& shown, std::string_view data,
                     mode_t mode, Replace replace, const std::optional<Ownership>& owner) {
  // Linking an unnamed file needs /proc (or a capability); without it, and on file systems
  // without O_TMPFILE, the file is written under a temporary name instead.
  static const bool procFd = ::access("/proc/self/fd", X_OK) == 0;
  if (procFd) {
    UniqueFd unnamed(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.Valid()) return WriteUnnamed(std::move(unnamed), dirFd, name, shown, data, mode, replace, owner);
  }

  // O_EXCL: the temporary name is a new file, never an entry that someone put there.
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; !fd.Valid(); attempt++) {
    temp = TemporaryName(name);
    fd.Reset(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid() && (errno != EEXIST || attempt == 100)) return Fail(SysError("open " + shown, errno));
  }
  Status done = [&]() -> Status {
    if (auto s = FillTemporary(fd.Get(), shown, data, mode, owner); !s) return s;
    if (auto s = fd.Close(shown); !s) return s;
    if (replace == Replace::kNo) {
      // link(2) fails when the name exists, so a file another writer put there first stays.
      if (::linkat(dirFd, temp.c_str(), dirFd, name.c_str(), 0) != 0) return Fail(SysError("link " + shown, errno));
      ::unlinkat(dirFd, temp.c_str(), 0);
    } else if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
      return Fail(SysError("rename " + shown, errno));
    }
    return {};
  }();
  if (!done) {
    ::unlinkat(dirFd, temp.c_str(), 0);
    return done;
  }
  return SyncDir(dirFd, shown);
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Replace replace,
                       std::optional<Ownership> owner) {
  UniqueFd dir(::open(Dir(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return Fail(SysError("open " + path, errno));
  return WriteAtomicIn(dir.Get(), BaseName(path), path, data, mode, replace, owner);
}

Status WriteFileAtomicAt(const DirHandle& dir, const std::string& name, std::string_view data, mode_t mode,
                         Replace replace, std::optional<Ownership> owner) {
  return WriteAtomicIn(dir.fd.Get(), name, JoinPath(dir.path, name), data, mode, replace, owner);
}

namespace {

// FolderAt is the folder that the walk of path ended on, or why there is none.
Result<DirHandle> FolderAt(const std::string& path, Result<PathAt> w) {
  if (!w) return Fail(w.error());
  if (w->refusedLink) return Fail(Error(RefusedLinkReason(*w, ShowPath(w->path))));
  if (!w->st) return Fail(SysError("open " + path, ENOENT));
  if (!S_ISDIR(w->st->st_mode)) return Fail(SysError("open " + path, ENOTDIR));
  return DirHandle{std::move(w->entry), path};
}

}  // namespace

Result<DirHandle> OpenDirectory(const std::string& path) { return FolderAt(path, OpenPath(path)); }

Result<DirHandle> OpenOrMakeDirectory(const std::string& path, mode_t perm, const std::string& owner) {
  std::optional<Ownership> ids;  // whom the new folders go to; none: the process's own account
  bool lookedUp = false;
  std::vector<UniqueFd> made;  // handed over once the whole chain exists
  std::string racedFor;        // a folder that another process made first,
  int raced = 0;               // and how often in a row
  const MakeMissing make = [&](int dirFd, const std::string& name, const std::string& shown) -> Result<UniqueFd> {
    if (!lookedUp && !owner.empty() && !IsCurrentUser(owner)) {
      auto found = GetUsernameIds(owner);
      if (!found) return Fail(found.error());
      ids = *found;
    }
    lookedUp = true;
    if (::mkdirat(dirFd, name.c_str(), perm) != 0) {
      const int err = errno;
      if (err != EEXIST) return Fail(SysError("mkdir " + shown, err));
      // Made by another run meanwhile: looked up again and taken as it is, like any existing
      // folder. Only a name that is gone again each time it is looked up ends the walk.
      if (shown != racedFor) {
        racedFor = shown;
        raced = 0;
      }
      if (++raced < 3) return UniqueFd();
      return Fail(SysError("mkdir " + shown, err));
    }
    UniqueFd fd(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Fail(SysError("stat " + path, errno));
    // What stands at the name now is handed over only if it is the folder made here.
    if (ids && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      made.emplace_back(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
      if (!made.back().Valid()) return Fail(SysError("stat " + path, errno));
    }
    return fd;
  };
  auto dir = FolderAt(path, OpenPath(path, true, make));
  if (!dir) return dir;
  for (const UniqueFd& fd : made) {
    if (::fchownat(fd.Get(), "", ids->uid, ids->gid, AT_EMPTY_PATH) != 0) return Fail(SysError("chown " + path, errno));
  }
  return dir;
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
