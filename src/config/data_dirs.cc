#include "config/data_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "project/project.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path.h"
#include "util/users.h"
#include "util/walk.h"

namespace vmq::config {
namespace {

size_t Slashes(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

// Open directories from a trusted top down to an entry's parent, each opened relative to the
// one above it without following a link, so that a link swapped into the tree by its owner
// can never redirect a change. Consecutive entries of a post-order walk share most of the
// chain, which is kept open between calls.
class DirChain {
 public:
  explicit DirChain(std::string top) : top_(std::move(top)) {}

  // Fd is the directory reached from the top through names.
  util::Result<int> Fd(const std::vector<std::string_view>& names) {
    if (!topFd_.Valid()) {
      topFd_.Reset(::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!topFd_.Valid()) return util::Fail(util::SysError("open " + top_, errno));
    }
    size_t keep = 0;
    while (keep < links_.size() && keep < names.size() && links_[keep].name == names[keep]) keep++;
    links_.resize(keep);
    for (size_t i = keep; i < names.size(); i++) {
      const int parent = i == 0 ? topFd_.Get() : links_[i - 1].fd.Get();
      const std::string name(names[i]);
      const int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        std::string shown = top_;
        for (size_t j = 0; j <= i; j++) shown = util::JoinPath(shown, std::string(names[j]));
        return util::Fail(util::SysError("open " + shown, errno));
      }
      links_.push_back({name, util::UniqueFd(fd)});
    }
    return links_.empty() ? topFd_.Get() : links_.back().fd.Get();
  }

 private:
  struct Link {
    std::string name;
    util::UniqueFd fd;
  };
  std::string top_;
  util::UniqueFd topFd_;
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

// makeDirectories is util::MkdirAll giving every directory it makes exactly mode: mkdir can only
// take the umask's bits away, so each new directory is opened up to mode afterwards (never more
// open than that in between), without following a link. The process umask is never changed, since
// other threads, the repairs among them, make files meanwhile.
util::Status makeDirectories(const std::string& path, mode_t mode, const std::string& owner) {
  std::vector<std::string> missing;  // the deepest first
  std::string dir = path;
  while (true) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st{};
    if (dir == "." || dir == "/" || ::stat(dir.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(dir);
    dir = util::Dir(dir);
  }
  util::Status made = util::MkdirAll(path, mode, owner);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    struct stat st{};
    if (::lstat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;  // where MkdirAll stopped
    if ((st.st_mode & 07777) == mode) continue;
    if (auto s = util::LchmodAt(AT_FDCWD, it->c_str(), *it, mode); !s && made) made = s;
  }
  return made;
}

// The hierarchy as one table, in the order of the pass.

// PathOf is where the record keeps a path of the hierarchy: a setting or a derived path.
struct PathOf {
  std::string& (*of)(Configuration&) = nullptr;
  const std::string& (*in)(const Configuration&) = nullptr;
  explicit operator bool() const { return of != nullptr; }
};
template <auto Section, auto Field>
constexpr PathOf field{[](Configuration& c) -> std::string& { return (c.*Section).*Field; },
                       [](const Configuration& c) -> const std::string& { return (c.*Section).*Field; }};
// F is a text member of the section (declared by its keys table or by the section itself).
template <auto F>
constexpr PathOf server = field<&Configuration::Server, F>;
template <auto F>
constexpr PathOf apps = field<&Configuration::Applications, F>;
template <auto F>
constexpr PathOf mount = field<&Configuration::Mount, F>;
constexpr PathOf kData = server<&ServerConfig::DataDir>;
constexpr PathOf kDatabase = field<&Configuration::Database, &DatabaseConfig::Dir>;
constexpr PathOf kSQLite = field<&Configuration::SQLite, &SQLiteConfig::Dir>;
constexpr PathOf kMetrics = field<&Configuration::Metrics, &MetricsConfig::DataPath>;
constexpr PathOf kOverrides = apps<&ApplicationsConfig::overridesDir_>;
constexpr PathOf kMountBase = mount<&MountConfig::BaseDir>;

enum class Owner { Process, RunAs, MetricsUser };

// A background repair of a cache that user content writes into.
struct Repair {
  const char* name;  // in messages
  int depth;
  util::AddPermissions rule;
  const char* warning;  // on the standard log when the repair fails
};

enum RowFlags : unsigned {
  kSetting = 1,        // the member is a setting, passed through resolveFile; when empty it
                       // becomes parent joined with leaf (when a parent is given)
  kMustExist = 2,      // resolveFile's "does not exist" check
  kRequired = 4,       // an empty setting fails: "The LABEL directory must be defined."
  kWhenSet = 8,        // an empty setting is left as it is, and the row does nothing
  kAnnounce = 16,      // a path that is only used: "Using LABEL directory: PATH"
  kEnsureMode = 32,    // an existing directory gains the bits of mode it lacks
  kMetricsOnly = 64,   // only with Metrics.Enabled
  kParentTree = 128,   // the parent's whole tree then goes to the owner, when its top is not theirs
  kKeyFolder = 256,    // made by createKeyFileDirectory too, when the key file lies in it
};

// DataDirectory is one row: a directory made (mode not 0) or a path setting only resolved, and a
// check that the pass makes at that point (check set).
struct DataDirectory {
  const char* label = nullptr;  // "Creating LABEL directory: PATH"
  PathOf member = {};           // where the path is kept; none: the path lives for the pass only
  PathOf parent = {};           // a derived path is parent joined with leaf ("" leaf: parent itself)
  const char* leaf = "";
  mode_t mode = 0;  // exact, whatever the umask; 0: nothing is made
  Owner owner = Owner::Process;
  std::optional<Repair> repair = std::nullopt;  // started once the directory is there
  unsigned flags = 0;
  util::Status (*check)(const Configuration&) = nullptr;
};

// "Provider" is a value no configuration file can set.
util::Status refuseProviderUserInfo(const Configuration& cfg) {
  if (cfg.Authorization.UserInfoEditableBy == UserInfoEditableType::kProvider) {
    return util::Fail("Cannot use UserInfoEditableBy set to 'provider'.");
  }
  return {};
}

constexpr util::AddPermissions kGroupReadable = util::OpenToOwnerAndGroupReadable;

// A new directory of the hierarchy is one row here, where in the order it must be made.
const DataDirectory kHierarchy[] = {
    {.label = "data", .member = kData, .mode = 0701, .flags = kSetting | kRequired | kEnsureMode | kKeyFolder},
    {.member = server<&ServerConfig::TempDir>, .flags = kSetting | kMustExist},
    {.label = "workspace", .member = server<&ServerConfig::workspaceDir_>, .parent = server<&ServerConfig::TempDir>,
     .leaf = "quorbit-workspaces", .mode = 0700, .flags = kEnsureMode},
    {.label = "docs", .member = server<&ServerConfig::DocsDir>, .flags = kSetting | kRequired},
    {.member = server<&ServerConfig::LandingDir>, .flags = kSetting | kMustExist | kWhenSet},
    {.label = "source package", .member = server<&ServerConfig::SourcePackageDir>,
     .flags = kSetting | kMustExist | kWhenSet | kAnnounce},
    {.label = "database", .member = kDatabase, .parent = kData, .leaf = "db", .mode = 0700,
     .flags = kSetting | kKeyFolder},
    {.label = "database", .member = kSQLite, .parent = kDatabase, .mode = 0700, .flags = kSetting | kKeyFolder},
    {.member = kMetrics, .parent = kData, .leaf = "metrics", .flags = kSetting | kMetricsOnly},
    {.label = "metrics", .parent = kMetrics, .leaf = "rrd", .mode = 0700, .owner = Owner::MetricsUser,
     .flags = kMetricsOnly | kParentTree},
    {.label = "applications", .member = apps<&ApplicationsConfig::appsDir_>, .parent = kData, .leaf = "apps",
     .mode = 0711},
    {.label = "application bookmarks", .member = apps<&ApplicationsConfig::bookmarksDir_>, .parent = kData,
     .leaf = "bookmarks", .mode = 0711},
    {.label = "document output", .member = apps<&ApplicationsConfig::outputDir_>, .parent = kData,
     .leaf = "reports", .mode = 0711},
    {.label = "document customization", .member = kOverrides, .parent = kData, .leaf = "overrides", .mode = 0700},
    {.label = "manual document customization", .member = apps<&ApplicationsConfig::manualOverridesDir_>,
     .parent = kOverrides, .leaf = "manual", .mode = 0700},
    {.label = "document variant customizations", .member = apps<&ApplicationsConfig::variantOverridesDir_>,
     .parent = kOverrides, .leaf = "variant", .mode = 0700},
    {.label = "R library", .member = server<&ServerConfig::rLibraryDir_>, .parent = kData, .leaf = "R",
     .mode = 0700, .owner = Owner::RunAs,
     .repair = Repair{"R library", 2, util::OpenToOwner, "Warning: could not ensure R library dir visibility: %v"}},
    {.label = "Kestrow cache", .member = server<&ServerConfig::kestrowDir_>, .parent = kData, .leaf = "kestrow",
     .mode = 0750, .owner = Owner::RunAs,
     .repair = Repair{"Kestrow cache", 6, kGroupReadable, "Warning: could not ensure Kestrow cache visibility: %v"}},
    {.label = "Python package cache", .member = server<&ServerConfig::pythonPackageCacheDir_>, .parent = kData,
     .leaf = "python-packages", .mode = 0750, .owner = Owner::RunAs,
     .repair = Repair{"Python package cache", 1, kGroupReadable,
                      "Warning: could not ensure Python package cache visibility: %v"}},
    {.label = "Python environment cache", .member = server<&ServerConfig::pythonEnvironmentCacheDir_>,
     .parent = kData, .leaf = "python-environments", .mode = 0750, .owner = Owner::RunAs,
     .repair = Repair{"Python environment cache", 7, kGroupReadable,
                      "Warning: could not ensure Python environment cache visibility: %v"}},
    {.label = "Python environment locks", .member = server<&ServerConfig::pythonEnvironmentLocksDir_>,
     .parent = kData, .leaf = "python-environment-locks", .mode = 0770, .owner = Owner::RunAs,
     .repair = Repair{"Python environment locks", 1, kGroupReadable,
                      "Warning: could not ensure Python environment locks visibility: %v"}},
    {.label = "git repository cache", .member = server<&ServerConfig::gitCacheDir_>, .parent = kData,
     .leaf = "git", .mode = 0750, .owner = Owner::RunAs,
     .repair = Repair{"Git repository cache", 3, kGroupReadable,
                      "Warning: could not ensure git repository cache visibility: %v"}},
    {.check = refuseProviderUserInfo},
    {.label = "jobs", .member = server<&ServerConfig::jobsDir_>, .parent = kData, .leaf = "jobs", .mode = 0700},
    {.label = "bundle", .member = apps<&ApplicationsConfig::bundlesDir_>, .parent = kData, .leaf = "bundles",
     .mode = 0700},
    {.label = "application images", .member = apps<&ApplicationsConfig::imagesDir_>, .parent = kData,
     .leaf = "images", .mode = 0700},
    {.label = "base bind mount", .member = kMountBase, .mode = 0711, .flags = kSetting | kRequired},
    {.label = "application bind mount", .member = mount<&MountConfig::appDir_>, .parent = kMountBase,
     .leaf = "app", .mode = 0700},
    {.label = "application bookmarks bind mount", .member = mount<&MountConfig::bookmarksDir_>,
     .parent = kMountBase, .leaf = "bookmarks", .mode = 0700},
    {.label = "document output bind mount", .member = mount<&MountConfig::outputDir_>, .parent = kMountBase,
     .leaf = "report", .mode = 0700},
    {.label = "R library bind mount", .member = mount<&MountConfig::rLibraryDir_>, .parent = kMountBase,
     .leaf = "R", .mode = 0700},
    {.label = "kestrow bind mount", .member = mount<&MountConfig::kestrowDir_>, .parent = kMountBase,
     .leaf = "kestrow", .mode = 0700},
    {.label = "source package bind mount", .member = mount<&MountConfig::sourcePackageDir_>, .parent = kMountBase,
     .leaf = "source-packages", .mode = 0700},
    {.label = "empty bind mount", .member = mount<&MountConfig::emptyDir_>, .parent = kMountBase, .leaf = "empty",
     .mode = 0700},
    {.label = "tmp bind mount", .member = mount<&MountConfig::tmpDir_>, .parent = kMountBase, .leaf = "tmp",
     .mode = 0700},
    {.label = "Python package cache bind mount", .member = mount<&MountConfig::pythonPackageCacheDir_>,
     .parent = kMountBase, .leaf = "python-packages", .mode = 0700},
    {.label = "Python environment cache bind mount", .member = mount<&MountConfig::pythonEnvironmentCacheDir_>,
     .parent = kMountBase, .leaf = "python-environments", .mode = 0700},
    {.label = "Python environment locks bind mount", .member = mount<&MountConfig::pythonEnvironmentLocksDir_>,
     .parent = kMountBase, .leaf = "python-environment-locks", .mode = 0700},
    {.label = "git repository cache bind mount", .member = mount<&MountConfig::gitCacheDir_>, .parent = kMountBase,
     .leaf = "git", .mode = 0700},
    {.label = "metrics bind mount", .member = mount<&MountConfig::metricsDir_>, .parent = kMountBase,
     .leaf = "metrics", .mode = 0700},
    {.label = "jobs bind mount", .member = mount<&MountConfig::jobDir_>, .parent = kMountBase, .leaf = "job",
     .mode = 0700},
};

std::string ownerName(const Configuration& cfg, Owner owner) {
  switch (owner) {
    case Owner::Process: return "";
    case Owner::RunAs: return cfg.Applications.RunAs;
    case Owner::MetricsUser: return cfg.Metrics.User;
  }
  return "";
}

// place is one row of the pass.
util::Status place(Configuration& cfg, const util::Context& ctx, const util::WaitGroup& wg, const DataDirectory& d) {
  if ((d.flags & kMetricsOnly) && !cfg.Metrics.Enabled) return {};
  if (d.check) return d.check(cfg);
  std::string passOnly;
  std::string& path = d.member ? d.member.of(cfg) : passOnly;
  if (!(d.flags & kSetting) || (path.empty() && d.parent)) {
    const std::string& parent = d.parent.in(cfg);
    path = *d.leaf ? util::CleanJoin(parent, d.leaf) : parent;
  } else if (path.empty() && (d.flags & kRequired)) {
    return util::Fail("The %s directory must be defined.", d.label);
  } else if (path.empty() && (d.flags & kWhenSet)) {
    return {};
  }
  if (d.flags & kSetting) {
    auto resolved = cfg.resolveFile(path, (d.flags & kMustExist) != 0);
    if (!resolved) return util::Fail(resolved.error());
    path = std::move(*resolved);
  }
  if (d.mode == 0) {
    if (d.flags & kAnnounce) cfg.Log().Logf("Using %s directory: %s", d.label, path);
    return {};
  }
  const std::string owner = ownerName(cfg, d.owner);
  if (auto s = d.owner == Owner::Process ? createDataDirectory(cfg, d.label, path, d.mode)
                                         : createUserDataDirectory(cfg, d.label, path, d.mode, owner);
      !s) {
    return s;
  }
  if (d.flags & kEnsureMode) {
    if (auto s = ensureDirectoryPermissions(cfg, d.label, path, d.mode); !s) return s;
  }
  if (d.flags & kParentTree) {
    if (auto s = ensureDirectoryOwnershipRecursive(cfg, d.label, d.parent.in(cfg), owner); !s) return s;
  }
  if (d.repair) {
    const Repair& r = *d.repair;
    return StartRepair(cfg, ctx, wg, {r.name, path, r.depth, r.rule, r.warning});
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
  return createDirectory(name, path, cfg.Log(), [&] { return makeDirectories(path, mode, ""); });
}

util::Status createUserDataDirectory(const Configuration& cfg, const std::string& name, const std::string& path,
                                     mode_t mode, const std::string& owner) {
  if (cfg.isDryRun()) return {};
  return createDirectory(name, path, cfg.Log(), [&] { return makeDirectories(path, mode, owner); });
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
  const std::string top = util::CleanPath(root);
  VisibilityRepair repair(log, top, depth, *ids, rule);
  return util::WalkDepth(ctx, top, depth, [&](const std::string& path, const util::FileInfo* info,
                                              const util::Error* err) { return repair.Visit(path, info, err); });
}

util::Status resolveDataHierarchy(Configuration& cfg, const util::Context& ctx, const util::WaitGroup& wg) {
  for (const DataDirectory& d : kHierarchy) {
    if (auto s = place(cfg, ctx, wg, d); !s) return s;
  }
  return {};
}

util::Status createKeyFileDirectory(const Configuration& cfg, const std::string& keyPath) {
  const std::string keyDir = util::CleanPath(util::Dir(keyPath));
  struct stat st{};
  if (::stat(keyDir.c_str(), &st) == 0) return {};
  auto fail = [&](const util::Error& e) {
    return util::Fail("Unable to create the directory of the key file %s: %s", keyPath, e);
  };
  if (errno != ENOENT) return fail(util::SysError("stat " + keyDir, errno));
  for (const DataDirectory& d : kHierarchy) {
    if (!(d.flags & kKeyFolder)) continue;
    const std::string& setting = d.member.in(cfg);
    if (setting.empty()) continue;
    const std::string dir = util::CleanPath(setting);
    if (keyDir != dir && !keyDir.starts_with(dir == "/" ? dir : dir + "/")) continue;
    if (::stat(dir.c_str(), &st) == 0) continue;
    cfg.Log().Logf("Creating %s directory: %s", d.label, dir);
    if (auto s = makeDirectories(dir, d.mode, ""); !s) return fail(s.error());
  }
  if (auto s = makeDirectories(keyDir, 0700, ""); !s) return fail(s.error());
  return {};
}

std::string ServerConfig::JobDir(std::int64_t appId, const std::string& key) const {
  return util::CleanJoin(util::CleanJoin(jobsDir_, std::to_string(appId)), key);
}

}  // namespace vmq::config
