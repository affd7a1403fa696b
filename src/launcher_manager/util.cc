#include "launcher_manager/util.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace launcher_manager {
namespace {

util::Result<unsigned long> parseId(const std::string& text) {
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      v > static_cast<unsigned long>(static_cast<uid_t>(-1))) {
    return util::Fail("strconv.Atoi: parsing %q: invalid syntax", text);
  }
  return v;
}

}  // namespace

util::Result<Account> LookupUser(const std::string& name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return util::Fail("user: lookup username %s: %s", name, util::ErrnoText(rc));
    if (found == nullptr) return util::Fail("user: unknown user %s", name);
    return Account{.username = pw.pw_name,
                   .uid = std::to_string(pw.pw_uid),
                   .gid = std::to_string(pw.pw_gid),
                   .homeDir = pw.pw_dir ? pw.pw_dir : ""};
  }
}

util::Result<Ids> GetUserIds(const Account& account) {
  auto uid = parseId(account.uid);
  if (!uid) return util::Fail(uid.error());
  auto gid = parseId(account.gid);
  if (!gid) return util::Fail(gid.error());
  return Ids{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

util::Result<Ids> GetUsernameIds(const std::string& name) {
  auto account = LookupUser(name);
  if (!account) return util::Fail(account.error());
  return GetUserIds(*account);
}

util::Status Chown(const std::string& path, const std::string& owner) {
  auto ids = GetUsernameIds(owner);
  if (!ids) return util::Fail(ids.error());
  if (lchown(path.c_str(), ids->uid, ids->gid) != 0) {
    return util::Fail(util::SysError("lchown " + path, errno));
  }
  return {};
}

StatFunc osStat = [](const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 ? 0 : errno;
};

util::Result<bool> FileExists(const std::string& path) {
  struct stat st {};
  int err = osStat(path, &st);
  if (err == 0) return true;
  if (err == ENOENT) return false;
  return util::Fail(util::SysError("stat " + path, err));
}

}  // namespace launcher_manager
