// The data directory hierarchy: the server's data, workspace, database, cache and bind mount
// directories, created with fixed modes and owners, and the background repairs of the caches
// that user content writes into. The paths are read back through the accessors of the
// Server, Applications, Mount and SQLite sections.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "config/schema/config.h"
#include "config/schema/problem.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "logger/logger.h"
#include "util/context.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/permissions.h"
#include "util/wait_group.h"

namespace vmq::config {

// DirectoryUse is one directory of the hierarchy as the pass makes or uses it.
struct DirectoryUse {
  std::string label;    // "Creating LABEL directory: PATH"
  std::string setting;  // the setting whose value the path is, as a refusal names it; "" for none
  std::string path;
  bool privateDir = false;  // in a folder every account may write: the process's own, closed to others
  mode_t mode = 0;          // exact, whatever the umask
  std::string owner;        // the account new directories are handed to; "" for the process's own
};

// CacheRepair is one background repair of a cache that user content writes into.
struct CacheRepair {
  DirectoryUse dir;   // the cache; its owner is the repair's owner
  const char* name;   // in messages
  int depth;
  util::ChmodTreeFn rule;
  const char* warning;  // on the standard log when the repair fails ("...: %v")
};

// Disk is every change that resolution makes on disk: the directories of the hierarchy, their
// modes and owners, the cache repairs and the key file. Resolution works through the one that
// DiskFor chooses from its request, once, so that a dry run is one choice and not a test at
// every change. Reading (a path's existence, an audit log's format) is not a change and is done
// directly.
class Disk {
 public:
  virtual ~Disk() = default;
  // Inspect refuses a directory the pass must not use (see createDirectory), before the pass has
  // made or changed anything.
  virtual util::Status Inspect(const DirectoryUse& dir) = 0;
  // Make is createDirectory of dir, making it and its missing parents with exactly dir.mode for
  // dir.owner.
  virtual util::Status Make(logger::Logger& log, const DirectoryUse& dir) = 0;
  // WidenMode is ensureDirectoryPermissions, HandOver ensureDirectoryOwnershipRecursive.
  virtual util::Status WidenMode(logger::Logger& log, const std::string& name, const std::string& path,
                                 mode_t mode) = 0;
  virtual util::Status HandOver(logger::Logger& log, const std::string& name, const std::string& path,
                                const std::string& owner) = 0;
  // StartRepair starts repair on a thread of its own (ensureVisibility with the cache's owner),
  // counted by wg (Add before it starts, Done at its end) and stopped by cancelling ctx; its
  // failure is its warning on the standard log. The task keeps copies of what it needs and
  // shares log, which must take lines from several threads at once.
  virtual util::Status StartRepair(const std::shared_ptr<logger::Logger>& log, const util::Context& ctx,
                                   const util::WaitGroup& wg, const CacheRepair& repair) = 0;
  // OpenKey opens the key file at path (the record's Database.Dir and SecretKeyFilename), making
  // it, and its folder (createKeyFileDirectory), when missing; warning receives what the key
  // file's protection leaves to say (OpenKeyFile). No key source and no error: none was opened.
  virtual util::Result<std::shared_ptr<util::crypt::KeySource>> OpenKey(const Configuration& cfg, logger::Logger& log,
                                                                       const std::string& path,
                                                                       std::string& warning) = 0;
};

// RealDisk makes every change.
Disk& RealDisk();
// DryDisk makes none, inspects nothing and gives success; it starts no repair and opens no key.
Disk& DryDisk();
// DiskFor is the disk of a run: RealDisk, or DryDisk for a dry run (Request::isDryRun), except
// that an encrypt run, which needs the key, opens and makes the key file as RealDisk does.
Disk& DiskFor(const Request& request);

// resolveDataHierarchy fixes every path of the hierarchy in the record and, through disk,
// creates what is missing with exact modes (the process umask is never changed) and starts the
// six cache repairs, each once its directory is there, counted by wg and stopped by cancelling
// ctx; lines go to the services' logger (the repairs' too, from their threads). Before it makes
// or changes anything, disk looks at every directory it is to use or make, so that what
// createDirectory refuses (another account's link, a file where a directory belongs, a
// workspace that is not the process's own private directory) stops it with nothing touched. The
// first failure is returned; repairs already started keep running. With DryDisk every path is
// computed and nothing on disk is touched.
util::Status resolveDataHierarchy(Configuration& cfg, Disk& disk, const Services& services, const util::Context& ctx,
                                  const util::WaitGroup& wg);
// makeDataHierarchy is resolveDataHierarchy with the setting at fault: the one whose value is
// the path of the row that failed (Server.DataDir, Server.TempDir, Mount.BaseDir, ...), the one
// a derived directory comes from (Server.DataDir for "applications", Server.TempDir for the
// workspace), or Authorization.UserInfoEditableBy for its check.
SettingStatus makeDataHierarchy(Configuration& cfg, Disk& disk, const Services& services, const util::Context& ctx,
                                const util::WaitGroup& wg);

// createKeyFileDirectory makes the key file's folder when it is missing, the way the hierarchy
// makes it, for runs that open the key without making the hierarchy (an encrypt run is a dry
// run): the data directory (0701) and the database directories (0700) that lie on the key's
// path are created with their missing parents and logged ("Creating data directory: PATH"),
// owned by the process, with exact modes; a further folder of the key's own name, 0700.
// A later start then finds nothing to repair. Error: "Unable to create the directory of the key
// file KEY: mkdir DIR: ..." naming the folder that could not be made.
util::Status createKeyFileDirectory(const Configuration& cfg, logger::Logger& log, const std::string& keyPath);

// A maker creates one missing directory, and its missing parents, from where util::OpenPath got.
using DirectoryMaker = std::function<util::Status(util::PathAt& where)>;

// createDirectory writes "Using NAME directory: PATH" when the path is a directory (not
// changed), else "Creating NAME directory: PATH" and runs the maker. The path is walked with
// util::OpenPath: a symbolic link of another account on the way or at the end, or anything but a
// directory at the end, is refused ("Unable to use the NAME directory PATH: it is a regular file
// owned by root, not a directory").
util::Status createDirectory(const std::string& name, const std::string& path, logger::Logger& log,
                             const DirectoryMaker& maker);

// createDataDirectory: createDirectory making the path and its missing parents with exactly
// mode, whatever the umask, owned by the process.
util::Status createDataDirectory(logger::Logger& log, const std::string& name, const std::string& path, mode_t mode);

// createUserDataDirectory: createDirectory with util::MkdirAll handing every directory it
// makes to owner, each with exactly mode.
util::Status createUserDataDirectory(logger::Logger& log, const std::string& name, const std::string& path,
                                     mode_t mode, const std::string& owner);

// ensureDirectoryPermissions adds the bits of mode that the directory lacks ("Updating
// permissions for directory: PATH"); bits are never removed.
util::Status ensureDirectoryPermissions(logger::Logger& log, const std::string& name, const std::string& path,
                                        mode_t mode);

// ensureDirectoryOwnershipRecursive hands the whole tree to owner and its primary group when
// the top (not following a link) belongs to another uid.
util::Status ensureDirectoryOwnershipRecursive(logger::Logger& log, const std::string& name, const std::string& path,
                                               const std::string& owner);

// ensureVisibility is one repair walk: every entry down to depth levels below root gets owner's
// uid and primary gid and the rule's mode; an entry at level depth that is wrong is fixed with
// its whole subtree, deeper entries below a right one are left alone. Lines go to log, names
// from the tree in %q form when they hold a control character (util::ShowPath). The changes
// never follow a symbolic link, not even one swapped into the path during the walk, and go
// through a descriptor of the entry checked to be the one whose status was read; a file with
// more than one link that is not owner's already is left alone with a warning ("Warning: PATH
// has 2 links and uid:gid 0:0 not 999:999. Leaving a hard-linked file alone."). Any depth is
// walked with a fixed number of descriptors. Cancelling ctx ends the walk at the next entry with
// "context canceled".
util::Status ensureVisibility(logger::Logger& log, const util::Context& ctx, const std::string& name,
                              const std::string& root, int depth, const std::string& owner,
                              const util::ChmodTreeFn& rule);

// FileModeString is the ten-character form of a mode as ls prints it ("drwxr-x---").
std::string FileModeString(mode_t mode);

}  // namespace vmq::config
