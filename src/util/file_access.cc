/*
 * Turns a stat record into the parties, beyond root and the effective user, that hold a right to
 * the file, and words them for a message. Both queries test the mode bits through one helper; only
 * the write query looks at the owner.
 */
#include "util/file_access.h"

#include <unistd.h>

#include <cstdio>

#include "util/users.h"

namespace vmq::util {
namespace {

std::string groupName(gid_t gid) {
  auto group = LookupGroupId(std::to_string(gid));
  return group ? group->name : std::to_string(gid);
}

OtherAccess withBits(const struct stat& st, mode_t groupBits, mode_t otherBits) {
  OtherAccess a;
  a.mode = st.st_mode & 07777;
  if (st.st_mode & groupBits) a.group = groupName(st.st_gid);
  a.everyone = (st.st_mode & otherBits) != 0;
  return a;
}

}  // namespace

bool IsTrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

OtherAccess WhoElseCanWrite(const struct stat& st) {
  const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  // Zero masks match no bits, so a folder with mode 1777 reports neither group nor everyone, while
  // its mode is still kept.
  OtherAccess a = sticky ? withBits(st, 0, 0) : withBits(st, S_IWGRP, S_IWOTH);
  if (!IsTrustedOwner(st.st_uid)) a.owner = UserNameOf(st.st_uid);
  return a;
}

OtherAccess WhoElseCanRead(const struct stat& st) { return withBits(st, S_IRGRP, S_IROTH); }

std::string DescribeAccess(const OtherAccess& access, std::string_view what, std::string_view verb) {
  std::string out;
  if (!access.owner.empty()) out.append(what).append(" belongs to the account ").append(access.owner);
  // With only an owner to report, the text ends here, without verb or mode.
  if (access.group.empty() && !access.everyone) return out;
  if (!out.empty()) out += "; ";
  if (!access.group.empty()) out.append("the group ").append(access.group);
  if (!access.group.empty() && access.everyone) out += " and ";
  if (access.everyone) out += "every account";
  char mode[16];
  // withBits keeps twelve mode bits, so four octal digits hold them: 0644, 1777.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(access.mode));
  out.append(" can ").append(verb).append(" ").append(what).append(" (mode ").append(mode).append(")");
  return out;
}

}  // namespace vmq::util
