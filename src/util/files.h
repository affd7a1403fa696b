// File status, ownership and directory creation. Errors of system calls read
// "<op> <path>: <system text>" ("lstat /d/x: no such file or directory") and carry the errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/fd.h"
#include "util/users.h"

namespace vmq::util {

// FileInfo is the status of one file. mode holds the type and permission bits as in st_mode;
// sys is the full system record, absent when the status was built without one.
struct FileInfo {
  std::string name;  // last element of the path
  mode_t mode = 0;
  std::optional<struct stat> sys;

  bool IsDir() const { return S_ISDIR(mode); }
  static FileInfo FromStat(std::string name, const struct stat& st);
};

// Lstat reads the status of the path itself (a symbolic link is not followed).
Result<FileInfo> Lstat(const std::string& path);
// Stat reads the status of the path, following symbolic links.
Result<FileInfo> Stat(const std::string& path);

// GetFileOwnership is the owner uid and group gid of the path itself (links not followed).
Result<Ownership> GetFileOwnership(const std::string& path);
// GetInfoOwnership takes uid and gid from the status's system record; without one:
// "System information not available".
Result<Ownership> GetInfoOwnership(const FileInfo& info);
// GetFileUid is the owner uid of the path itself as decimal text.
Result<std::string> GetFileUid(const std::string& path);

// FileExists is true when the path's status can be read (links followed); false with no error
// when it does not exist (a dangling link does not exist); false with the error otherwise.
Result<bool> FileExists(const std::string& path);

// ExistsFromStat is what FileExists makes of stat(2)'s outcome for path: 0 is true, ENOENT is
// false, any other errno value is "stat PATH: ...". For callers that examine a path their own way.
Result<bool> ExistsFromStat(const std::string& path, int statErrno);

// IsCurrentUser tells whether the name is that of the account the process runs as.
bool IsCurrentUser(const std::string& username);

// Lchown gives the path itself (not a link's target) to the owner and the owner's primary
// group. Does nothing when the owner is the account the process runs as.
Status Lchown(const std::string& path, const std::string& owner);

// Mkdir creates one directory with the permission bits (less the umask), then Lchown to the
// owner; an empty owner leaves it to the process. On a failed owner lookup the directory stays.
Status Mkdir(const std::string& path, mode_t perm, const std::string& owner);

// MkdirAll creates the directory and every missing parent, each with the permission bits and,
// when owner is not empty, handed to the owner; existing directories are left alone. A path
// that exists but is not a directory fails with "mkdir PATH: not a directory".
Status MkdirAll(const std::string& path, mode_t perm, const std::string& owner = "");

// ReadFile returns the whole content of the file (links followed). Errors read "open PATH: ..."
// or "read PATH: ..." and carry the errno. The read buffer is wiped, since keys are read too.
Result<std::string> ReadFile(const std::string& path);

enum class FinalLink { kFollow, kRefuse };

// ReadRegularFile is ReadFile for files that come from outside: anything but a regular file
// (a FIFO, a device, a directory) fails with "read PATH: not a regular file" without blocking,
// and a file larger than limit with "read PATH: larger than LIMIT bytes" (errno EFBIG). With
// FinalLink::kRefuse a symbolic link at path is not followed: "open PATH: is a symbolic link"
// (errno ELOOP), for files in a folder that another account can write.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                    FinalLink link = FinalLink::kFollow);

enum class Replace { kYes, kNo };

// WriteFileAtomic puts data at path so that a reader, a crash or a second writer sees the old
// file or the new one, never a mix: it writes a temporary file in the same folder, gives it
// exactly the mode (and the owner, when one is given), syncs it, renames it into place and syncs
// the folder. With Replace::kNo an existing file is left alone and the call fails with errno
// EEXIST ("link PATH: file exists"). Errors name path ("open PATH: no such file or directory"
// for a missing folder), not the temporary name. The temporary file is removed on every failure; where the
// file system allows it, the data is written to an unnamed file (O_TMPFILE) that is named only
// once it is whole, so that a process killed part way leaves nothing behind either.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       Replace replace = Replace::kYes, std::optional<Ownership> owner = std::nullopt);

// DirHandle is a folder opened for work relative to its descriptor (openat and the like), for
// folders that other accounts can write. path names the folder in messages and in the paths of
// its files, as the caller gave it.
struct DirHandle {
  UniqueFd fd;  // O_PATH
  std::string path;
};

// OpenDirectory opens the folder at path without trusting another account's links: the path is
// walked with OpenPath, which follows a symbolic link only when it belongs to root or the
// process's own account and lies in a directory that no other account can write. Errors: those
// of OpenPath ("stat PATH: not a directory" for a file on the way), the link it refused
// ("LINK is a symbolic link owned by NAME", "LINK is a symbolic link in a directory that other
// accounts can write"), and "open PATH: no such file or directory", "open PATH: not a directory"
// for what it found at the end.
Result<DirHandle> OpenDirectory(const std::string& path);

// OpenOrMakeDirectory is OpenDirectory that creates the missing folders through their parent's
// descriptor, each with the permission bits (less the umask) and, when owner is not empty,
// handed to the owner and its primary group through its descriptor once the whole chain exists,
// so that no other account can change anything in the chain while it is made. Existing folders
// are left alone, also one that another process makes at the same moment; owner's lookup happens
// only when something is missing. Errors as OpenDirectory's, and "mkdir PATH: ..." naming the
// folder that could not be made.
Result<DirHandle> OpenOrMakeDirectory(const std::string& path, mode_t perm, const std::string& owner);

// WriteFileAtomicAt is WriteFileAtomic for the entry name of the open folder dir: the temporary
// file is made in that folder (created 0600, never through a link), and whatever was at name (a
// symbolic link, a FIFO, a file with other links) is replaced by the rename, never opened or
// written through; a folder at name fails with "rename PATH: is a directory". Nothing outside
// the folder is touched. Messages name dir.path joined with name.
Status WriteFileAtomicAt(const DirHandle& dir, const std::string& name, std::string_view data, mode_t mode,
                         Replace replace = Replace::kYes, std::optional<Ownership> owner = std::nullopt);

// RemoveTemporaries removes the temporary files that WriteFileAtomic calls for path left beside
// it when their process was killed in the moment between naming and renaming one. Safe only
// while no other process is writing path (under a lock that every writer of path takes). A
// missing folder has none.
Status RemoveTemporaries(const std::string& path);

}  // namespace vmq::util
