/*
 * Changes owners and modes over whole trees in one walk. ChmodTree and ChownR both go through
 * ChownChmodTreeAt, which hands VisitTree an action to run on each entry; ChownTree first turns an
 * account name into ids. TreeVisitor reads an entry's status, runs the action, then opens the
 * entry if it is a directory and goes down. Failures travel back up as a Status, and the first one
 * ends the walk.
 */
#include "util/permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "util/files.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace vmq::util {
namespace {

// Changes the mode of the entry itself. An entry swapped for a link after its status was read
// fails instead of passing the change on to the link's target.
int ChmodNoFollow(int dirFd, const char* name, mode_t mode) {
  // Shared by all calls in the process: after one ENOSYS, later calls go straight to fchmodat.
  // Atomic because threads may call this together; a race costs at most another failed system
  // call.
  static std::atomic<bool> haveFchmodat2{true};
  if (haveFchmodat2) {
    if (::syscall(SYS_fchmodat2, dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (errno != ENOSYS) return -1;
    haveFchmodat2 = false;
  }
  return ::fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW);
}

// Visits the tree relative to open directory descriptors: no path is resolved again from the
// top, and no link is followed on the way down.
template <class Action>
class TreeVisitor {
 public:
  explicit TreeVisitor(Action& act) : act_(act) {}

  Status Run(int dirFd, const char* name, const std::string& root) {
    struct stat st{};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(SysError("lstat " + root, errno));
    }
    if (auto s = act_(dirFd, name, root, st); !s) return s;
    // A file or a symbolic link as the root ends here, after the action has run on it.
    if (!S_ISDIR(st.st_mode)) return {};
    path_ = root;
    return Enter(dirFd, name);
  }

 private:
  Status Enter(int parentFd, const char* name) {
    // The status is already old by now: if the directory was swapped for a link, O_NOFOLLOW makes
    // the open fail instead of leaving the tree.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(SysError("open " + path_, errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      return Fail(SysError("open " + path_, err));
    }
    // From here the stream owns fd, and closedir closes it. It stays open while the levels below
    // are walked, so a walk holds one descriptor per level of depth.
    Status s = Walk(dir);
    ::closedir(dir);
    return s;
  }

  Status Walk(DIR* dir) {
    std::vector<std::string> names;
    while (true) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) return Fail(SysError("readdirent " + path_, errno));
        break;
      }
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      names.emplace_back(n);
    }
    // Reading all names before acting gives a fixed order, whatever order the file system lists
    // them in.
    std::sort(names.begin(), names.end());

    const int fd = ::dirfd(dir);
    const size_t mark = path_.size();
    for (const std::string& name : names) {
      if (path_.empty() || path_.back() != '/') path_ += '/';
      path_ += name;
      struct stat st{};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(SysError("lstat " + path_, errno));
      }
      // The action comes before the descent, so permission bits it adds to a directory are in
      // place when Enter opens it.
      if (auto s = act_(fd, name.c_str(), path_, st); !s) return s;
      if (S_ISDIR(st.st_mode)) {
        if (auto s = Enter(fd, name.c_str()); !s) return s;
      }
      // Cuts the path back to this directory for the next name. A failure returns without the cut,
      // which is harmless because the walk ends there.
      path_.resize(mark);
    }
    return {};
  }

  // Refers to VisitTree's parameter, so a visitor must not outlive that call.
  Action& act_;
  // Text for messages and for the action; the visitor opens entries by descriptor and name
  // instead.
  std::string path_;
};

template <class Action>
Status VisitTree(int dirFd, const char* name, const std::string& root, Action act) {
  return TreeVisitor<Action>(act).Run(dirFd, name, root);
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
  if (ChmodNoFollow(dirFd, name, mode) != 0) return Fail(SysError("chmod " + path, errno));
  return {};
}

Status ChownChmodTreeAt(int dirFd, const char* name, const std::string& path, const Ownership* owner,
                        const ChmodTreeFn* fn) {
  return VisitTree(dirFd, name, path, [&](int fd, const char* entryName, const std::string& entry,
                                          const struct stat& st) -> Status {
    if (owner != nullptr && ::fchownat(fd, entryName, owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(SysError("lchown " + entry, errno));
    }
    if (fn == nullptr) return {};
    const mode_t proposed = (*fn)(entry, st.st_mode);
    // A link has no permissions of its own on Linux; changing "its" mode would change the target's.
    if (((proposed ^ st.st_mode) & 0777) == 0 || S_ISLNK(st.st_mode)) return {};
    // The mask drops set-id and sticky bits: 04700 with 0640 added is proposed as 04740 and
    // written as 0740.
    if (ChmodNoFollow(fd, entryName, proposed & 0777) != 0) return Fail(SysError("chmod " + entry, errno));
    return {};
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
