// Account and file helpers of the launcher support: ownership of the files written for the
// job launcher. The account lookups are those of util/users.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "util/error.h"
#include "util/users.h"

namespace vmq::launcher_manager {

using Account = util::User;
using Ids = util::Ownership;

// GetUserIds parses the record's decimal user id and primary group id.
util::Result<Ids> GetUserIds(const Account& account);

// GetUsernameIds looks the account up by name and returns its user id and primary group id.
// Error for an unknown name: "user: unknown user NAME".
util::Result<Ids> GetUsernameIds(const std::string& name);

// Chown gives path (itself, never a symbolic link's target) to the owner's user id and primary
// group.
util::Status Chown(const std::string& path, const std::string& owner);

// StatFunc fills *st for path (following symbolic links) and returns 0 or an errno value.
using StatFunc = std::function<int(const std::string& path, struct stat* st)>;

// osStat is stat(2) as a StatFunc: how FileExists examines a path unless it is given another.
int osStat(const std::string& path, struct stat* st);

// FileExists is true when the path can be examined, false without error when it does not
// exist, and false with the error ("stat PATH: ...") for any other failure. statPath examines
// the path (a test gives its own).
util::Result<bool> FileExists(const std::string& path, const StatFunc& statPath = osStat);

}  // namespace vmq::launcher_manager
