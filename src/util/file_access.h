// Who, besides root and the account the process runs as, may change or read a file: for the
// files that root trusts (key files, configuration files) and the messages that name them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vmq::util {

// IsTrustedOwner: root, or the account the process runs as.
bool IsTrustedOwner(uid_t uid);

// OtherAccess is who else holds a right to a file: an owner that is not trusted (it can always
// change the file's mode), the file's group, every account.
struct OtherAccess {
  std::string owner;  // the untrusted owner's name, "" when the owner is trusted
  std::string group;  // the group's name when the group holds the right, else ""
  bool everyone = false;
  mode_t mode = 0;  // the permission bits, for the message
  bool Any() const { return !owner.empty() || !group.empty() || everyone; }
};

// WhoElseCanWrite is who else can write (or replace) what st describes: an untrusted owner, a
// group or others with write permission. Group and others' write on a folder with the sticky
// bit does not count: they cannot remove or rename entries that are not theirs. Ids that the
// user database lacks are shown as numbers.
OtherAccess WhoElseCanWrite(const struct stat& st);

// WhoElseCanRead is the group and others when they have read permission (the owner is not
// considered).
OtherAccess WhoElseCanRead(const struct stat& st);

// DescribeAccess says it in words about `what` ("it", or "its folder \"/srv\"") with the verb
// ("write", "read"): "it belongs to the account vmq-cache; the group staff and every account
// can write it (mode 0666)". Empty when access.Any() is false.
std::string DescribeAccess(const OtherAccess& access, std::string_view what, std::string_view verb);

}  // namespace vmq::util
