// The data directory hierarchy: the server's data, workspace, database, cache and bind mount
// directories, created with fixed modes and owners, and the background repairs of the caches
// that user content writes into. The paths are read back through the accessors of the
// Server, Applications, Mount and SQLite sections.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "config/problem.h"
#include "logger/logger.h"
#include "util/context.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/permissions.h"
#include "util/wait_group.h"

namespace vmq::config {

// resolveDataHierarchy fixes every path of the hierarchy in the record and creates what is
// missing with exact modes (the process umask is never changed). It starts the six cache
// repairs on threads of their own, each once its directory is there, counted by wg (Add before
// each start, Done at its end) and stopped by cancelling ctx; the tasks keep copies of what they
// need, so the record may be copied or dropped while they run, but they share its logger, which
// must take lines from several threads at once. Before it makes or changes anything it looks at
// every directory it is to use or make, so that what createDirectory refuses (another account's
// link, a file where a directory belongs, a workspace that is not the process's own private
// directory) stops it with nothing touched. The first failure is returned; repairs already
// started keep running. In a dry run every path is computed and nothing on disk is touched.
util::Status resolveDataHierarchy(Configuration& cfg, const util::Context& ctx, const util::WaitGroup& wg);
// makeDataHierarchy is resolveDataHierarchy with the setting at fault: the one whose value is
// the path of the row that failed (Server.DataDir, Server.TempDir, Mount.BaseDir, ...), the one
// a derived directory comes from (Server.DataDir for "applications", Server.TempDir for the
// workspace), or Authorization.UserInfoEditableBy for its check.
SettingStatus makeDataHierarchy(Configuration& cfg, const util::Context& ctx, const util::WaitGroup& wg);

// createKeyFileDirectory makes the key file's folder when it is missing, the way the hierarchy
// makes it, for runs that open the key without making the hierarchy (an encrypt run is a dry
// run): the data directory (0701) and the database directories (0700) that lie on the key's
// path are created with their missing parents and logged ("Creating data directory: PATH"),
// owned by the process, with exact modes; a further folder of the key's own name, 0700.
// A later start then finds nothing to repair. Error: "Unable to create the directory of the key
// file KEY: mkdir DIR: ..." naming the folder that could not be made. Runs in a dry run too.
util::Status createKeyFileDirectory(const Configuration& cfg, const std::string& keyPath);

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
// mode, whatever the umask, owned by the process. Nothing in a dry run.
util::Status createDataDirectory(const Configuration& cfg, const std::string& name, const std::string& path,
                                 mode_t mode);

// createUserDataDirectory: createDirectory with util::MkdirAll handing every directory it
// makes to owner, each with exactly mode. Nothing in a dry run.
util::Status createUserDataDirectory(const Configuration& cfg, const std::string& name, const std::string& path,
                                     mode_t mode, const std::string& owner);

// ensureDirectoryPermissions adds the bits of mode that the directory lacks ("Updating
// permissions for directory: PATH"); bits are never removed. Nothing in a dry run.
util::Status ensureDirectoryPermissions(const Configuration& cfg, const std::string& name, const std::string& path,
                                        mode_t mode);

// ensureDirectoryOwnershipRecursive hands the whole tree to owner and its primary group when
// the top (not following a link) belongs to another uid. Nothing in a dry run.
util::Status ensureDirectoryOwnershipRecursive(const Configuration& cfg, const std::string& name,
                                               const std::string& path, const std::string& owner);

// ensureVisibility is one repair walk: every entry down to depth levels below root gets owner's
// uid and primary gid and the rule's mode; an entry at level depth that is wrong is fixed with
// its whole subtree, deeper entries below a right one are left alone. Lines go to log, names
// from the tree in %q form when they hold a control character (util::ShowPath). The changes
// never follow a symbolic link, not even one swapped into the path during the walk, and go
// through a descriptor of the entry checked to be the one whose status was read; a file with
// more than one link that is not owner's already is left alone with a warning ("Warning: PATH
// has 2 links and uid:gid 0:0 not 999:999. Leaving a hard-linked file alone."). Any depth is
// walked with a fixed number of descriptors. Cancelling ctx ends the walk at the next entry with
// "context canceled". Nothing in a dry run.
util::Status ensureVisibility(const Configuration& cfg, const util::Context& ctx, const std::string& name,
                              const std::string& root, int depth, const std::string& owner,
                              const util::ChmodTreeFn& rule);
util::Status ensureVisibility(logger::Logger& log, const util::Context& ctx, const std::string& name,
                              const std::string& root, int depth, const std::string& owner,
                              const util::ChmodTreeFn& rule);

// FileModeString is the ten-character form of a mode as ls prints it ("drwxr-x---").
std::string FileModeString(mode_t mode);

}  // namespace vmq::config
