#include "config/data_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "project/project.h"
#include "util/files.h"
#include "util/log.h"
#include "util/users.h"
#include "util/walk.h"

namespace vmq::config {
namespace {

std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return project::CleanPath(name);
  std::string p(dir);
  p += '/';
  p += name;
  return project::CleanPath(p);
}

// The process umask is cleared for the lifetime of the guard, so that modes are exact.
class ClearedUmask {
 public:
  ClearedUmask() : previous_(::umask(0)) {}
  ~ClearedUmask() { ::umask(previous_); }
  ClearedUmask(const ClearedUmask&) = delete;
  ClearedUmask& operator=(const ClearedUmask&) = delete;

 private:
  mode_t previous_;
};

size_t Slashes(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

// Open directories from a trusted top down to an entry's parent, each opened relative to the
// one above it without following a link, so that a link swapped into the tree by its owner
// can never redirect a change. Consecutive entries of a post-order walk share most of the
// chain, which is kept open between calls.
class DirChain {
 public:
  explicit DirChain(std::string top) : top_(std::move(top)) {}
  ~DirChain() {
    for (const Link& l : links_) ::close(l.fd);
    if (topFd_ >= 0) ::close(topFd_);
  }
  DirChain(const DirChain&) = delete;
  DirChain& operator=(const DirChain&) = delete;

  // Fd is the directory reached from the top through names.
  util::Result<int> Fd(const std::vector<std::string_view>& names) {
    if (topFd_ < 0) {
      topFd_ = ::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (topFd_ < 0) return util::Fail(util::SysError("open " + top_, errno));
    }
    size_t keep = 0;
    while (keep < links_.size() && keep < names.size() && links_[keep].name == names[keep]) keep++;
    while (links_.size() > keep) {
      ::close(links_.back().fd);
      links_.pop_back();
    }
    for (size_t i = keep; i < names.size(); i++) {
      const int parent = i == 0 ? topFd_ : links_[i - 1].fd;
      const std::string name(names[i]);
      const int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        std::string shown = top_;
        for (size_t j = 0; j <= i; j++) shown = util::JoinPath(shown, std::string(names[j]));
        return util::Fail(util::SysError("open " + shown, errno));
      }
      links_.push_back({name, fd});
    }
    return links_.empty() ? topFd_ : links_.back().fd;
  }

 private:
  struct Link {
    std::string name;
    int fd;
  };
  std::string top_;
  int topFd_ = -1;
  std::vector<Link> links_;
};

// SplitPath appends the non-empty elements of rel to parts.
void SplitPath(std::string_view rel, std::vector<std::string_view>& parts) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    if (slash > start) parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
}

// The work of one ensureVisibility walk.
class VisibilityRepair {
 public:
  VisibilityRepair(logger::Logger& log, std::string root, int depth, util::Ownership owner,
                   const util::ChmodTreeFn& rule)
      : log_(log),
        root_(std::move(root)),
        rootBase_(root_.substr(root_.rfind('/') + 1)),
        rootSlashes_(Slashes(root_)),
        depth_(depth),
        owner_(owner),
        rule_(rule),
        chain_(util::Dir(root_)) {}

  util::Status Visit(const std::string& path, const util::FileInfo* info, const util::Error* err) {
    if (err != nullptr) return util::Fail(*err);
    auto ids = util::GetInfoOwnership(*info);
    if (!ids) return util::Fail(ids.error());
    const size_t level = Slashes(path) - rootSlashes_;
    const bool subtree = depth_ >= 0 && level == static_cast<size_t>(depth_);

    // The entry's parent directory, opened from above the root without following links; the
    // entry's own name is the tail of its path.
    names_.assign(1, rootBase_);
    if (path.size() > root_.size()) SplitPath(std::string_view(path).substr(root_.size() + 1), names_);
    names_.pop_back();
    const char* name = path.c_str() + path.rfind('/') + 1;
    int parentFd = -1;
    auto parent = [&]() -> util::Status {
      if (parentFd >= 0) return {};
      auto fd = chain_.Fd(names_);
      if (!fd) return util::Fail(fd.error());
      parentFd = *fd;
      return {};
    };

    const bool ownerWrong = *ids != owner_;
    if (ownerWrong) {
      log_.Logf("%s has uid:gid %d:%d not %d:%d. Fixing...", path, ids->uid, ids->gid, owner_.uid, owner_.gid);
      if (!subtree) {
        if (auto s = parent(); !s) return s;
        if (::fchownat(parentFd, name, owner_.uid, owner_.gid, AT_SYMLINK_NOFOLLOW) != 0) {
          return util::Fail(util::SysError("lchown " + path, errno));
        }
      }
    }
    // A link has no permissions of its own; changing "its" mode would change its target.
    const mode_t wanted = rule_(path, info->mode);
    const bool modeWrong = wanted != info->mode && !S_ISLNK(info->mode);
    if (modeWrong) {
      log_.Logf("%s has permissions %s not %s. Fixing...", path, FileModeString(info->mode), FileModeString(wanted));
    }
    if (subtree) {
      if (!ownerWrong && !modeWrong) return {};
      // One pass over the subtree does what the two changes one after the other would.
      if (auto s = parent(); !s) return s;
      return util::ChownChmodTreeAt(parentFd, name, path, ownerWrong ? &owner_ : nullptr,
                                    modeWrong ? &rule_ : nullptr);
    }
    if (modeWrong) {
      if (auto s = parent(); !s) return s;
      return util::LchmodAt(parentFd, name, path, wanted & 07777);
    }
    return {};
  }

 private:
  logger::Logger& log_;
  std::string root_;
  std::string rootBase_;
  size_t rootSlashes_;
  int depth_;
  util::Ownership owner_;
  const util::ChmodTreeFn& rule_;
  DirChain chain_;
  std::vector<std::string_view> names_;
};

// One background repair as the table of repairs lists it.
struct RepairTask {
  const char* name;
  std::string root;
  int depth;
  util::ChmodTreeFn rule;
  const char* warning;
};

util::Status StartRepair(const Configuration& cfg, const util::Context& ctx, const util::WaitGroup& wg,
                         RepairTask task) {
  // The task outlives the pass and may outlive the record: it keeps its own copies.
  std::shared_ptr<logger::Logger> log = cfg.logger_;
  if (!log) log = std::make_shared<logger::StandardLogger>();
  const bool dryRun = cfg.isDryRun();
  std::string owner = cfg.Applications.RunAs;
  wg.Add();
  try {
    std::thread([log, dryRun, owner = std::move(owner), ctx, wg, task = std::move(task)] {
      if (!dryRun) {
        util::Status s = ensureVisibility(*log, ctx, task.name, task.root, task.depth, owner, task.rule);
        if (!s) util::Logf(task.warning, s.error());
      }
      wg.Done();
    }).detach();
  } catch (const std::system_error& e) {
    wg.Done();
    return util::Fail("Unable to start the %s repair: %s", task.name, e.what());
  }
  return {};
}

}  // namespace

std::string FileModeString(mode_t mode) {
  std::string out(10, '-');
  switch (mode & S_IFMT) {
    case S_IFDIR: out[0] = 'd'; break;
    case S_IFLNK: out[0] = 'l'; break;
    case S_IFIFO: out[0] = 'p'; break;
    case S_IFSOCK: out[0] = 's'; break;
    case S_IFCHR: out[0] = 'c'; break;
    case S_IFBLK: out[0] = 'b'; break;
    default: break;
  }
  static constexpr char kRwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) {
    if (mode & (0400 >> i)) out[1 + i] = kRwx[i];
  }
  auto special = [&](int at, mode_t bit, char withX, char withoutX) {
    if (mode & bit) out[at] = out[at] == 'x' ? withX : withoutX;
  };
  special(3, S_ISUID, 's', 'S');
  special(6, S_ISGID, 's', 'S');
  special(9, S_ISVTX, 't', 'T');
  return out;
}

util::Status createDirectory(const std::string& name, const std::string& path, logger::Logger& log,
                             const DirectoryMaker& maker) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    log.Logf("Using %s directory: %s", name, path);
    return {};
  }
  if (errno != ENOENT) return util::Fail(util::SysError("stat " + path, errno));
  log.Logf("Creating %s directory: %s", name, path);
  return maker();
}

util::Status createDataDirectory(const Configuration& cfg, const std::string& name, const std::string& path,
                                 mode_t mode) {
  if (cfg.isDryRun()) return {};
  return createDirectory(name, path, cfg.Log(), [&] { return util::MkdirAll(path, mode); });
}

util::Status createUserDataDirectory(const Configuration& cfg, const std::string& name, const std::string& path,
                                     mode_t mode, const std::string& owner) {
  if (cfg.isDryRun()) return {};
  return createDirectory(name, path, cfg.Log(), [&] { return util::MkdirAll(path, mode, owner); });
}

util::Status ensureDirectoryPermissions(const Configuration& cfg, const std::string&, const std::string& path,
                                        mode_t mode) {
  if (cfg.isDryRun()) return {};
  auto info = util::Stat(path);
  if (!info) return util::Fail(info.error());
  const mode_t perm = info->mode & 07777;
  if ((perm & mode) == mode) return {};
  cfg.Log().Logf("Updating permissions for directory: %s", path);
  if (::chmod(path.c_str(), perm | mode) != 0) return util::Fail(util::SysError("chmod " + path, errno));
  return {};
}

util::Status ensureDirectoryOwnershipRecursive(const Configuration& cfg, const std::string& name,
                                               const std::string& path, const std::string& owner) {
  if (cfg.isDryRun()) return {};
  auto uid = util::GetFileUid(path);
  if (!uid) return util::Fail(uid.error());
  auto user = util::LookupUser(owner);
  if (!user) return util::Fail(user.error());
  if (*uid == user->uid) return {};
  cfg.Log().Logf("Updating owner to %s for %s directory: %s", owner, name, path);
  return util::ChownTree(path, owner);
}

util::Status ensureVisibility(const Configuration& cfg, const util::Context& ctx, const std::string& name,
                              const std::string& root, int depth, const std::string& owner,
                              const util::ChmodTreeFn& rule) {
  if (cfg.isDryRun()) return {};
  return ensureVisibility(cfg.Log(), ctx, name, root, depth, owner, rule);
}

util::Status ensureVisibility(logger::Logger& log, const util::Context& ctx, const std::string& name,
                              const std::string& root, int depth, const std::string& owner,
                              const util::ChmodTreeFn& rule) {
  log.Logf("Checking ownership and permissions for the %s directory: %s", name, root);
  auto ids = util::GetUsernameIds(owner);
  if (!ids) return util::Fail(ids.error());
  const std::string top = project::CleanPath(root);
  VisibilityRepair repair(log, top, depth, *ids, rule);
  return util::WalkDepth(ctx, top, depth, [&](const std::string& path, const util::FileInfo* info,
                                              const util::Error* err) { return repair.Visit(path, info, err); });
}

util::Status resolveDataHierarchy(Configuration& cfg, const util::Context& ctx, const util::WaitGroup& wg) {
  ClearedUmask umaskCleared;
  ServerConfig& server = cfg.Server;
  ApplicationsConfig& apps = cfg.Applications;
  MountConfig& mount = cfg.Mount;
  const std::string& runAs = apps.RunAs;

  if (server.DataDir.empty()) return util::Fail("The data directory must be defined.");
  auto dataDir = cfg.resolveFile(server.DataDir, false);
  if (!dataDir) return util::Fail(dataDir.error());
  server.DataDir = *dataDir;
  const std::string& data = server.DataDir;
  if (auto s = createDataDirectory(cfg, "data", data, 0701); !s) return s;
  if (auto s = ensureDirectoryPermissions(cfg, "data", data, 0701); !s) return s;

  auto tempDir = cfg.resolveFile(server.TempDir, true);
  if (!tempDir) return util::Fail(tempDir.error());
  server.TempDir = *tempDir;
  server.workspaceDir_ = Join(server.TempDir, "quorbit-workspaces");
  if (auto s = createDataDirectory(cfg, "workspace", server.workspaceDir_, 0700); !s) return s;
  if (auto s = ensureDirectoryPermissions(cfg, "workspace", server.workspaceDir_, 0700); !s) return s;

  if (server.DocsDir.empty()) return util::Fail("The docs directory must be defined.");
  auto docsDir = cfg.resolveFile(server.DocsDir, false);
  if (!docsDir) return util::Fail(docsDir.error());
  server.DocsDir = *docsDir;

  if (!server.LandingDir.empty()) {
    auto landing = cfg.resolveFile(server.LandingDir, true);
    if (!landing) return util::Fail(landing.error());
    server.LandingDir = *landing;
  }

  if (!server.SourcePackageDir.empty()) {
    auto source = cfg.resolveFile(server.SourcePackageDir, true);
    if (!source) return util::Fail(source.error());
    server.SourcePackageDir = *source;
    cfg.Log().Logf("Using source package directory: %s", server.SourcePackageDir);
  }

  if (cfg.Database.Dir.empty()) cfg.Database.Dir = Join(data, "db");
  auto dbDir = cfg.resolveFile(cfg.Database.Dir, false);
  if (!dbDir) return util::Fail(dbDir.error());
  cfg.Database.Dir = *dbDir;
  if (auto s = createDataDirectory(cfg, "database", cfg.Database.Dir, 0700); !s) return s;

  if (cfg.SQLite.Dir.empty()) cfg.SQLite.Dir = cfg.Database.Dir;
  auto sqliteDir = cfg.resolveFile(cfg.SQLite.Dir, false);
  if (!sqliteDir) return util::Fail(sqliteDir.error());
  cfg.SQLite.Dir = *sqliteDir;
  if (auto s = createDataDirectory(cfg, "database", cfg.SQLite.Dir, 0700); !s) return s;

  if (cfg.Metrics.Enabled) {
    MetricsConfig& metrics = cfg.Metrics;
    if (!metrics.DataPath.empty()) {
      auto dataPath = cfg.resolveFile(metrics.DataPath, false);
      if (!dataPath) return util::Fail(dataPath.error());
      metrics.DataPath = *dataPath;
    } else {
      metrics.DataPath = Join(data, "metrics");
    }
    const std::string rrd = Join(metrics.DataPath, "rrd");
    if (auto s = createUserDataDirectory(cfg, "metrics", rrd, 0700, metrics.User); !s) return s;
    if (auto s = ensureDirectoryOwnershipRecursive(cfg, "metrics", metrics.DataPath, metrics.User); !s) return s;
  }

  server.kestrowDir_ = Join(data, "kestrow");
  server.rLibraryDir_ = Join(data, "R");
  server.jobsDir_ = Join(data, "jobs");
  server.pythonPackageCacheDir_ = Join(data, "python-packages");
  server.pythonEnvironmentCacheDir_ = Join(data, "python-environments");
  server.pythonEnvironmentLocksDir_ = Join(data, "python-environment-locks");
  server.gitCacheDir_ = Join(data, "git");
  apps.appsDir_ = Join(data, "apps");
  apps.bookmarksDir_ = Join(data, "bookmarks");
  apps.bundlesDir_ = Join(data, "bundles");
  apps.imagesDir_ = Join(data, "images");
  apps.outputDir_ = Join(data, "reports");
  apps.overridesDir_ = Join(data, "overrides");
  apps.manualOverridesDir_ = Join(apps.overridesDir_, "manual");
  apps.variantOverridesDir_ = Join(apps.overridesDir_, "variant");

  const std::pair<const char*, const std::string*> visible[] = {
      {"applications", &apps.appsDir_},
      {"application bookmarks", &apps.bookmarksDir_},
      {"document output", &apps.outputDir_},
  };
  for (const auto& [name, path] : visible) {
    if (auto s = createDataDirectory(cfg, name, *path, 0711); !s) return s;
  }
  const std::pair<const char*, const std::string*> overrides[] = {
      {"document customization", &apps.overridesDir_},
      {"manual document customization", &apps.manualOverridesDir_},
      {"document variant customizations", &apps.variantOverridesDir_},
  };
  for (const auto& [name, path] : overrides) {
    if (auto s = createDataDirectory(cfg, name, *path, 0700); !s) return s;
  }

  if (auto s = createUserDataDirectory(cfg, "R library", server.rLibraryDir_, 0700, runAs); !s) return s;
  if (auto s = StartRepair(cfg, ctx, wg,
                           {"R library", server.rLibraryDir_, 2, util::OpenToOwner,
                            "Warning: could not ensure R library dir visibility: %v"});
      !s) {
    return s;
  }

  const std::tuple<const char*, const std::string*, mode_t> caches[] = {
      {"Kestrow cache", &server.kestrowDir_, 0750},
      {"Python package cache", &server.pythonPackageCacheDir_, 0750},
      {"Python environment cache", &server.pythonEnvironmentCacheDir_, 0750},
      {"Python environment locks", &server.pythonEnvironmentLocksDir_, 0770},
  };
  for (const auto& [name, path, mode] : caches) {
    if (auto s = createUserDataDirectory(cfg, name, *path, mode, runAs); !s) return s;
  }
  const util::ChmodTreeFn groupReadable = util::OpenToOwnerAndGroupReadable;
  RepairTask pythonRepairs[] = {
      {"Python package cache", server.pythonPackageCacheDir_, 1, groupReadable,
       "Warning: could not ensure Python package cache visibility: %v"},
      {"Python environment cache", server.pythonEnvironmentCacheDir_, 7, groupReadable,
       "Warning: could not ensure Python environment cache visibility: %v"},
      {"Python environment locks", server.pythonEnvironmentLocksDir_, 1, groupReadable,
       "Warning: could not ensure Python environment locks visibility: %v"},
  };
  for (RepairTask& task : pythonRepairs) {
    if (auto s = StartRepair(cfg, ctx, wg, std::move(task)); !s) return s;
  }

  if (auto s = createUserDataDirectory(cfg, "git repository cache", server.gitCacheDir_, 0750, runAs); !s) return s;
  RepairTask laterRepairs[] = {
      {"Git repository cache", server.gitCacheDir_, 3, groupReadable,
       "Warning: could not ensure git repository cache visibility: %v"},
      {"Kestrow cache", server.kestrowDir_, 6, groupReadable, "Warning: could not ensure Kestrow cache visibility: %v"},
  };
  for (RepairTask& task : laterRepairs) {
    if (auto s = StartRepair(cfg, ctx, wg, std::move(task)); !s) return s;
  }

  if (cfg.Authorization.UserInfoEditableBy.Value() == "Provider") {
    return util::Fail("Cannot use UserInfoEditableBy set to 'provider'.");
  }

  const std::pair<const char*, const std::string*> privateDirs[] = {
      {"jobs", &server.jobsDir_},
      {"bundle", &apps.bundlesDir_},
      {"application images", &apps.imagesDir_},
  };
  for (const auto& [name, path] : privateDirs) {
    if (auto s = createDataDirectory(cfg, name, *path, 0700); !s) return s;
  }

  if (mount.BaseDir.empty()) return util::Fail("The base bind mount directory must be defined.");
  auto baseDir = cfg.resolveFile(mount.BaseDir, false);
  if (!baseDir) return util::Fail(baseDir.error());
  mount.BaseDir = *baseDir;
  if (auto s = createDataDirectory(cfg, "base bind mount", mount.BaseDir, 0711); !s) return s;

  const std::tuple<const char*, std::string*, const char*> mounts[] = {
      {"application bind mount", &mount.appDir_, "app"},
      {"application bookmarks bind mount", &mount.bookmarksDir_, "bookmarks"},
      {"document output bind mount", &mount.outputDir_, "report"},
      {"R library bind mount", &mount.rLibraryDir_, "R"},
      {"kestrow bind mount", &mount.kestrowDir_, "kestrow"},
      {"source package bind mount", &mount.sourcePackageDir_, "source-packages"},
      {"empty bind mount", &mount.emptyDir_, "empty"},
      {"tmp bind mount", &mount.tmpDir_, "tmp"},
      {"Python package cache bind mount", &mount.pythonPackageCacheDir_, "python-packages"},
      {"Python environment cache bind mount", &mount.pythonEnvironmentCacheDir_, "python-environments"},
      {"Python environment locks bind mount", &mount.pythonEnvironmentLocksDir_, "python-environment-locks"},
      {"git repository cache bind mount", &mount.gitCacheDir_, "git"},
      {"metrics bind mount", &mount.metricsDir_, "metrics"},
      {"jobs bind mount", &mount.jobDir_, "job"},
  };
  for (const auto& [name, path, leaf] : mounts) *path = Join(mount.BaseDir, leaf);
  for (const auto& [name, path, leaf] : mounts) {
    if (auto s = createDataDirectory(cfg, name, *path, 0700); !s) return s;
  }
  return {};
}

util::Status createKeyFileDirectory(const Configuration& cfg, const std::string& keyPath) {
  const std::string keyDir = project::CleanPath(util::Dir(keyPath));
  struct stat st{};
  if (::stat(keyDir.c_str(), &st) == 0) return {};
  auto fail = [&](const util::Error& e) {
    return util::Fail("Unable to create the directory of the key file %s: %s", keyPath, e);
  };
  if (errno != ENOENT) return fail(util::SysError("stat " + keyDir, errno));
  ClearedUmask umaskCleared;
  const std::tuple<const char*, const std::string*, mode_t> hierarchy[] = {
      {"data", &cfg.Server.DataDir, 0701},
      {"database", &cfg.Database.Dir, 0700},
      {"database", &cfg.SQLite.Dir, 0700},
  };
  for (const auto& [name, setting, mode] : hierarchy) {
    if (setting->empty()) continue;
    const std::string dir = project::CleanPath(*setting);
    if (keyDir != dir && !keyDir.starts_with(dir == "/" ? dir : dir + "/")) continue;
    if (::stat(dir.c_str(), &st) == 0) continue;
    cfg.Log().Logf("Creating %s directory: %s", name, dir);
    if (auto s = util::MkdirAll(dir, mode); !s) return fail(s.error());
  }
  if (auto s = util::MkdirAll(keyDir, 0700); !s) return fail(s.error());
  return {};
}

std::string ServerConfig::JobDir(std::int64_t appId, const std::string& key) const {
  return Join(Join(jobsDir_, std::to_string(appId)), key);
}

}  // namespace vmq::config
