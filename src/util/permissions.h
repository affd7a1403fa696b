// Owners and permission bits of whole trees.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "util/error.h"
#include "util/users.h"

namespace vmq::util {

// ChmodTreeFn proposes a mode for an entry from its path and current mode (st_mode: type and
// permission bits).
using ChmodTreeFn = std::function<mode_t(const std::string& path, mode_t mode)>;

// AddPermissions adds dirBits to directories and fileBits to everything else (links too);
// it never removes a bit.
struct AddPermissions {
  mode_t dirBits;
  mode_t fileBits;
  mode_t operator()(const std::string&, mode_t mode) const {
    return mode | ((mode & S_IFMT) == S_IFDIR ? dirBits : fileBits);
  }
};

// AddPermissionsFunc is the ChmodTreeFn of AddPermissions{dirBits, fileBits}.
ChmodTreeFn AddPermissionsFunc(mode_t dirBits, mode_t fileBits);

// The ready rules: directories gain group read and search / owner read, write and search /
// both; other entries gain group read / owner read and write / both.
inline constexpr AddPermissions GroupReadable{0050, 0040};
inline constexpr AddPermissions OpenToOwner{0700, 0600};
inline constexpr AddPermissions OpenToOwnerAndGroupReadable{0750, 0640};

// ChmodTree visits path and everything below it (a directory before its contents, names in
// ascending byte order, links not followed) and, where the low nine bits of the proposed mode
// differ from the entry's, sets the entry's mode to the proposed permission bits alone (set-id
// and sticky bits are cleared). Symbolic links are shown to fn but never changed. The first
// failure stops the visit and is returned. Any depth is visited without recursion and with at
// most kDirsKeptOpen directory descriptors (util/walk.h), as by ChownR and ChownChmodTreeAt.
Status ChmodTree(const std::string& path, const ChmodTreeFn& fn);

// ChownR sets uid and gid on path and everything below it, on each entry itself (links not
// followed), in the same order as ChmodTree; the first failure stops it.
Status ChownR(const std::string& path, uid_t uid, gid_t gid);

// HardLinkGuard keeps a tree visit from changing a file that may have another name outside
// the tree (a hard link to a root file, made where fs.protected_hardlinks is off, or to a file
// that another account left writable): a non-directory with more than one link that does not
// belong to uid is neither given away nor opened up; it is told to skipped instead.
struct HardLinkGuard {
  uid_t uid;
  std::function<void(const std::string& path, const struct stat& st)> skipped;
  bool Holds(const struct stat& st) const { return !S_ISDIR(st.st_mode) && st.st_nlink > 1 && st.st_uid != uid; }
};

// ChownChmodTreeAt visits the entry `name` of the open directory dirFd (an O_PATH descriptor
// will do; AT_FDCWD and a path for name work too) and everything below it, as ChownR and
// ChmodTree do but in one pass: each entry is given to *owner when owner is set, and gets the
// mode that *fn proposes when fn is set, each through ChangeAt; entries that guard holds (when
// given) are left alone. `path` is how messages name the entry.
Status ChownChmodTreeAt(int dirFd, const char* name, const std::string& path, const Ownership* owner,
                        const ChmodTreeFn* fn, const HardLinkGuard* guard = nullptr);
// LchmodAt sets the mode of the entry itself; on a symbolic link it fails rather than change
// the link's target.
Status LchmodAt(int dirFd, const char* name, const std::string& path, mode_t mode);
// ChangeAt gives the entry `name` of dirFd to *owner (when set) and sets its permission bits to
// *mode (when set; never on a symbolic link) through a descriptor of the entry itself, opened
// without following a link and checked to be the file that seen describes (device and inode),
// so that a name swapped for another file since seen was read is not changed. Errors:
// "lchown PATH: ...", "chmod PATH: ...".
Status ChangeAt(int dirFd, const char* name, const std::string& path, const struct stat& seen, const Ownership* owner,
                const mode_t* mode);

// ChownTree hands the tree to the owner and the owner's primary group (ChownR); does nothing
// when the owner is the account the process runs as.
Status ChownTree(const std::string& path, const std::string& owner);

}  // namespace vmq::util
