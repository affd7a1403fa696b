/*
 * Looks up accounts and groups through the reentrant getpw*_r and getgr*_r calls and turns the
 * records into User and Group values with ids as decimal text. The lookups by name or id share
 * LookupWithBuffer, which owns the scratch buffer and separates a failed call from a search that
 * found nothing. Each passes a lambda that copies the record while that buffer is still alive.
 * ParseId goes the other way, from text to numeric id, and guards the functions that accept ids as
 * text.
 */
#include "util/users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

namespace vmq::util {
namespace {

// The database may need more room than sysconf suggests (long member lists); grow and retry.
template <class Record, class Call>
Result<bool> LookupWithBuffer(Record& record, std::string_view what, Call call) {
  // Sizes run 1024, 4096 and so on up to 16777216 (1 << 24). ERANGE at that last size is no longer
  // retried and is returned as an error.
  size_t size = 1024;
  while (true) {
    // The strings in the record point into this buffer, which dies at the end of the pass, so call
    // must copy what it needs before it returns.
    std::string buffer(size, '\0');
    Record* found = nullptr;
    const int rc = call(&record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < (1u << 24)) {
      size *= 4;
      continue;
    }
    // Name service backends may report a missing entry with one of these codes instead of 0, so
    // they count as "not found" and not as a failure.
    if (rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM) {
      return Fail(SysError(what, rc));
    }
    return found != nullptr;
  }
}

User FromPasswd(const passwd& pw) {
  User u;
  u.uid = std::to_string(pw.pw_uid);
  u.gid = std::to_string(pw.pw_gid);
  u.username = pw.pw_name ? pw.pw_name : "";
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  // "Mail Service,Room 5" gives "Mail Service". Without a comma find returns npos and substr keeps
  // the whole text.
  u.name = gecos.substr(0, gecos.find(','));
  u.homeDir = pw.pw_dir ? pw.pw_dir : "";
  return u;
}

// Accepts decimal digits only and leaves out untouched on failure. from_chars takes no sign for an
// unsigned type and no leading blank, so "-1", "+1" and " 1" fail.
template <class T>
bool ParseId(std::string_view text, T& out) {
  unsigned long long v = 0;
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text: "12x" parses as 12 but stops before the x.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Without this check the cast would wrap: with a 32-bit uid_t, 4294967296 would become 0, the
  // uid of root.
  if (v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

// The search uses uid alone; uidText appears only in messages, so a caller's own spelling such as
// "007" is kept there.
Result<User> LookupPasswdByUid(uid_t uid, const std::string& uidText) {
  passwd pw{};
  User user;
  auto found = LookupWithBuffer(pw, "user: lookup userid " + uidText,
                                [&](passwd* rec, char* buf, size_t n, passwd** res) {
                                  const int rc = getpwuid_r(uid, rec, buf, n, res);
                                  if (rc == 0 && *res) user = FromPasswd(*rec);
                                  return rc;
                                });
  // Two layers to check: an empty result means the call failed, while a result holding false means
  // that the database has no such entry.
  if (!found) return Fail(found.error());
  if (!*found) return Fail("user: unknown userid %s", uidText);
  return user;
}

}  // namespace

Result<User> LookupUser(const std::string& username) {
  passwd pw{};
  User user;
  auto found = LookupWithBuffer(pw, "user: lookup username " + username,
                                [&](passwd* rec, char* buf, size_t n, passwd** res) {
                                  const int rc = getpwnam_r(username.c_str(), rec, buf, n, res);
                                  if (rc == 0 && *res) user = FromPasswd(*rec);
                                  return rc;
                                });
  if (!found) return Fail(found.error());
  if (!*found) return Fail("user: unknown user %s", username);
  return user;
}

Result<User> LookupUserId(const std::string& uid) {
  uid_t id = 0;
  // Text that is not a valid id gets the same error as an id without an account.
  if (!ParseId(uid, id)) return Fail("user: unknown userid %s", uid);
  return LookupPasswdByUid(id, uid);
}

std::string UserNameOf(uid_t uid) {
  auto user = LookupPasswdByUid(uid, std::to_string(uid));
  // Never fails: a lookup error and an empty name both fall back to the number.
  if (!user || user->username.empty()) return std::to_string(uid);
  return user->username;
}

Result<User> CurrentUser() {
  const uid_t uid = geteuid();
  return LookupPasswdByUid(uid, std::to_string(uid));
}

Result<Group> LookupGroup(const std::string& name) {
  group gr{};
  Group out;
  auto found = LookupWithBuffer(gr, "group: lookup groupname " + name,
                                [&](group* rec, char* buf, size_t n, group** res) {
                                  const int rc = getgrnam_r(name.c_str(), rec, buf, n, res);
                                  // Only the gid and name are copied; the member list also takes
                                  // up buffer space and is what makes large groups need a retry.
                                  if (rc == 0 && *res) out = Group{std::to_string(rec->gr_gid), rec->gr_name};
                                  return rc;
                                });
  if (!found) return Fail(found.error());
  if (!*found) return Fail("group: unknown group %s", name);
  return out;
}

Result<Group> LookupGroupId(const std::string& gid) {
  gid_t id = 0;
  if (!ParseId(gid, id)) return Fail("group: unknown groupid %s", gid);
  group gr{};
  Group out;
  auto found = LookupWithBuffer(gr, "group: lookup groupid " + gid,
                                [&](group* rec, char* buf, size_t n, group** res) {
                                  const int rc = getgrgid_r(id, rec, buf, n, res);
                                  if (rc == 0 && *res) out = Group{std::to_string(rec->gr_gid), rec->gr_name};
                                  return rc;
                                });
  if (!found) return Fail(found.error());
  if (!*found) return Fail("group: unknown groupid %s", gid);
  return out;
}

Result<std::vector<std::string>> GroupIds(const User& user) {
  auto ids = GetUserIds(user);
  if (!ids) return Fail(ids.error());
  std::vector<gid_t> groups(64);
  while (true) {
    // n is the capacity on the way in and the number of groups on the way out, so it must be set
    // again on each pass.
    int n = static_cast<int>(groups.size());
    if (getgrouplist(user.username.c_str(), ids->gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      break;
    }
    // After a failure n normally holds the count needed, say 100 for a capacity of 64. If it did
    // not grow, doubling the capacity keeps the loop from repeating the same call forever.
    if (n <= static_cast<int>(groups.size())) n = static_cast<int>(groups.size()) * 2;
    if (n > 65536) return Fail("user: list groups for %s: too many groups", user.username);
    groups.resize(static_cast<size_t>(n));
  }
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (gid_t g : groups) out.push_back(std::to_string(g));
  return out;
}

Result<Ownership> GetUserIds(const User& user) {
  Ownership ids;
  if (!ParseId(user.uid, ids.uid)) return Fail("invalid user id %q", user.uid);
  if (!ParseId(user.gid, ids.gid)) return Fail("invalid group id %q", user.gid);
  return ids;
}

Result<Ownership> GetUsernameIds(const std::string& username) {
  auto user = LookupUser(username);
  if (!user) return Fail(user.error());
  return GetUserIds(*user);
}

}  // namespace vmq::util
