#include "util/permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "util/fd.h"
#include "util/files.h"
#include "util/walk.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace vmq::util {
namespace {

// fchmodat2(2) where the kernel has it (6.6 on); ENOSYS where it does not.
int Fchmodat2(int dirFd, const char* name, mode_t mode, int flags) {
  static std::atomic<bool> have{true};
  if (have) {
    if (::syscall(SYS_fchmodat2, dirFd, name, mode, flags) == 0) return 0;
    if (errno != ENOSYS) return -1;
    have = false;
  }
  errno = ENOSYS;
  return -1;
}

// Changes the mode of the entry itself. An entry swapped for a link after its status was read
// fails instead of passing the change on to the link's target.
int ChmodNoFollow(int dirFd, const char* name, mode_t mode) {
  if (Fchmodat2(dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != ENOSYS) return -1;
  return ::fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW);
}

// Sets the mode of the file that an O_PATH descriptor holds.
int ChmodFd(int fd, mode_t mode) {
  if (Fchmodat2(fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOSYS) return -1;
  return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Visits the tree on a DirStack, each entry before its contents: no recursion, a fixed number
// of descriptors, and no path resolved again from the top or through a link on the way down.
// act(dirFd, name, path, status) works on one entry.
template <class Action>
Status VisitTree(int dirFd, const char* name, const std::string& root, Action act) {
  struct stat st{};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(SysError("lstat " + ShowPath(root), errno));
  if (auto s = act(dirFd, name, root, st); !s) return s;
  if (!S_ISDIR(st.st_mode)) return {};

  DirStack dirs(dirFd, root);
  std::vector<std::vector<std::string>> levels;  // the names still to visit, per directory
  std::vector<size_t> next;
  auto enter = [&](const std::string& entry, const struct stat& seen) -> Status {
    if (auto s = dirs.Push(entry, &seen, O_RDONLY); !s) return s;
    auto names = dirs.List();
    if (!names) return Fail(names.error());
    levels.push_back(std::move(*names));
    next.push_back(0);
    return {};
  };
  if (auto s = enter(name, st); !s) return s;
  while (true) {
    if (next.back() == levels.back().size()) {
      levels.pop_back();
      next.pop_back();
      if (levels.empty()) return {};
      if (auto s = dirs.Pop(); !s) return s;
      continue;
    }
    const std::string entryName = std::move(levels.back()[next.back()++]);
    const std::string& entry = dirs.Entry(entryName);
    if (::fstatat(dirs.Top(), entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(SysError("lstat " + ShowPath(entry), errno));
    }
    if (auto s = act(dirs.Top(), entryName.c_str(), entry, st); !s) return s;
    if (S_ISDIR(st.st_mode)) {
      if (auto s = enter(entryName, st); !s) return s;
    }
  }
}

}  // namespace

ChmodTreeFn AddPermissionsFunc(mode_t dirBits, mode_t fileBits) { return AddPermissions{dirBits, fileBits}; }

Status ChmodTree(const std::string& path, const ChmodTreeFn& fn) {
  return ChownChmodTreeAt(AT_FDCWD, path.c_str(), path, nullptr, &fn);
}

Status ChownR(const std::string& path, uid_t uid, gid_t gid) {
  const Ownership owner{uid, gid};
  return ChownChmodTreeAt(AT_FDCWD, path.c_str(), path, &owner, nullptr);
}

Status LchmodAt(int dirFd, const char* name, const std::string& path, mode_t mode) {
  if (ChmodNoFollow(dirFd, name, mode) != 0) return Fail(SysError("chmod " + ShowPath(path), errno));
  return {};
}

Status ChangeAt(int dirFd, const char* name, const std::string& path, const struct stat& seen, const Ownership* owner,
                const mode_t* mode) {
  const char* op = owner != nullptr ? "lchown " : "chmod ";
  UniqueFd fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Fail(SysError(op + ShowPath(path), errno));
  if (!SameFile(st, seen)) return Fail(Error(op + ShowPath(path) + ": the file was replaced meanwhile"));
  if (owner != nullptr && ::fchownat(fd.Get(), "", owner->uid, owner->gid, AT_EMPTY_PATH) != 0) {
    return Fail(SysError("lchown " + ShowPath(path), errno));
  }
  // A link has no permissions of its own on Linux; changing "its" mode would change the target's.
  if (mode != nullptr && !S_ISLNK(st.st_mode) && ChmodFd(fd.Get(), *mode) != 0) {
    return Fail(SysError("chmod " + ShowPath(path), errno));
  }
  return {};
}

Status ChownChmodTreeAt(int dirFd, const char* name, const std::string& path, const Ownership* owner,
                        const ChmodTreeFn* fn, const HardLinkGuard* guard) {
  return VisitTree(dirFd, name, path, [&](int fd, const char* entryName, const std::string& entry,
                                          const struct stat& st) -> Status {
    if (guard != nullptr && guard->Holds(st)) {
      if (guard->skipped) guard->skipped(entry, st);
      return {};
    }
    mode_t mode = 0;
    bool chmod = false;
    if (fn != nullptr) {
      const mode_t proposed = (*fn)(entry, st.st_mode);
      chmod = ((proposed ^ st.st_mode) & 0777) != 0 && !S_ISLNK(st.st_mode);
      mode = proposed & 0777;
    }
    if (owner == nullptr && !chmod) return {};
    return ChangeAt(fd, entryName, entry, st, owner, chmod ? &mode : nullptr);
  });
}

Status ChownTree(const std::string& path, const std::string& owner) {
  // Returns before the path is looked at, so a missing path is no error in this case.
  if (IsCurrentUser(owner)) return {};
  auto ids = GetUsernameIds(owner);
  if (!ids) return Fail(ids.error());
  return ChownR(path, ids->uid, ids->gid);
}

}  // namespace vmq::util
