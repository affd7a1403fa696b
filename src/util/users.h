// Accounts and groups from the system's user database (passwd and group, through NSS).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace vmq::util {

// User is an account record; ids are kept as decimal text, as the database reports them.
struct User {
  std::string uid;
  std::string gid;  // primary group
  std::string username;
  std::string name;  // the comment (GECOS) field up to its first ","
  std::string homeDir;
};

struct Group {
  std::string gid;
  std::string name;
};

// Numeric owner of a file or account: user id and (primary) group id.
struct Ownership {
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const Ownership&) const = default;
};

// LookupUser finds an account by name. Error for a name the database lacks:
// "user: unknown user NAME".
Result<User> LookupUser(const std::string& username);
// LookupUserId finds an account by decimal uid text: "user: unknown userid UID".
Result<User> LookupUserId(const std::string& uid);
// CurrentUser is the account of the process's effective uid.
Result<User> CurrentUser();
// LookupGroup finds a group by name: "group: unknown group NAME".
Result<Group> LookupGroup(const std::string& name);
// LookupGroupId finds a group by decimal gid text: "group: unknown groupid GID".
Result<Group> LookupGroupId(const std::string& gid);
// GroupIds lists the gids (decimal text) of every group the account belongs to, its primary
// group first.
Result<std::vector<std::string>> GroupIds(const User& user);

// UserNameOf is the name of the account with the uid, for messages; the uid in decimal when the
// database holds no such account.
std::string UserNameOf(uid_t uid);

// GetUserIds parses the record's uid and primary gid; a text that is not a decimal id is an
// error ("invalid user id "X"", "invalid group id "X"").
Result<Ownership> GetUserIds(const User& user);
// GetUsernameIds is LookupUser followed by GetUserIds.
Result<Ownership> GetUsernameIds(const std::string& username);

}  // namespace vmq::util
