#include "launcher_manager/util.h"

#include <unistd.h>

#include <cerrno>

#include "util/files.h"

namespace vmq::launcher_manager {

util::Result<Ids> GetUserIds(const Account& account) { return util::GetUserIds(account); }

util::Result<Ids> GetUsernameIds(const std::string& name) { return util::GetUsernameIds(name); }

util::Status Chown(const std::string& path, const std::string& owner) {
  auto ids = GetUsernameIds(owner);
  if (!ids) return util::Fail(ids.error());
  if (lchown(path.c_str(), ids->uid, ids->gid) != 0) {
    return util::Fail(util::SysError("lchown " + path, errno));
  }
  return {};
}

int osStat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0 ? 0 : errno; }

util::Result<bool> FileExists(const std::string& path, const StatFunc& statPath) {
  struct stat st {};
  return util::ExistsFromStat(path, statPath(path, &st));
}

}  // namespace vmq::launcher_manager
