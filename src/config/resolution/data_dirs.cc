#include "config/resolution/data_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "config/resolution/encrypted.h"
#include "config/schema/setting_keys.h"
#include "project/project.h"
#include "util/fd.h"
#include "util/file_access.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path.h"
#include "util/users.h"
#include "util/walk.h"

namespace vmq::config {
namespace {

size_t Slashes(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

// Directories from a trusted top down to an entry's parent, each opened relative to the one
// above it without following a link, so that a link swapped into the tree by its owner can
// never redirect a change. Consecutive entries of a post-order walk share most of the chain,
// which is kept open between calls (with a fixed number of descriptors, util::DirStack).
class DirChain {
 public:
  // base holds the root, which messages call root.
  DirChain(int base, std::string root) : dirs_(base, std::move(root)) {}

  // Fd is the directory reached from base through names.
  util::Result<int> Fd(const std::vector<std::string_view>& names) {
    size_t keep = 0;
    while (keep < dirs_.Size() && keep < names.size() && dirs_.Name(keep) == names[keep]) keep++;
    while (dirs_.Size() > keep) {
      if (auto s = dirs_.Pop(); !s) return util::Fail(s.error());
    }
    for (size_t i = keep; i < names.size(); i++) {
      if (auto s = dirs_.Push(std::string(names[i]), nullptr, O_PATH); !s) return util::Fail(s.error());
    }
    return dirs_.Top();
  }

 private:
  util::DirStack dirs_;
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

// warnHardLinked says that a file with more than one link is left as it is (util::HardLinkGuard).
void warnHardLinked(logger::Logger& log, const std::string& path, const struct stat& st, util::Ownership owner) {
  log.Warnf("%s has %d links and uid:gid %d:%d not %d:%d. Leaving a hard-linked file alone.", util::ShowPath(path),
            st.st_nlink, st.st_uid, st.st_gid, owner.uid, owner.gid);
}

// The work of one ensureVisibility walk over the entry rootName of base, called root.
class VisibilityRepair {
 public:
  VisibilityRepair(logger::Logger& log, int base, std::string rootName, std::string root, int depth,
                   util::Ownership owner, const util::ChmodTreeFn& rule)
      : log_(log),
        root_(std::move(root)),
        rootName_(std::move(rootName)),
        rootSlashes_(Slashes(root_)),
        depth_(depth),
        owner_(owner),
        rule_(rule),
        chain_(base, root_),
        guard_{owner.uid,
               [this](const std::string& path, const struct stat& st) { warnHardLinked(log_, path, st, owner_); }} {}

  util::Status Visit(const std::string& path, const util::FileInfo* info, const util::Error* err) {
    if (err != nullptr) return util::Fail(*err);
    auto ids = util::GetInfoOwnership(*info);
    if (!ids) return util::Fail(ids.error());
    const struct stat& st = *info->sys;
    if (guard_.Holds(st)) {
      guard_.skipped(path, st);
      return {};
    }
    const size_t level = Slashes(path) - rootSlashes_;
    const bool subtree = depth_ >= 0 && level == static_cast<size_t>(depth_);
    const bool ownerWrong = *ids != owner_;
    if (ownerWrong) {
      log_.Logf("%s has uid:gid %d:%d not %d:%d. Fixing...", util::ShowPath(path), ids->uid, ids->gid, owner_.uid,
                owner_.gid);
    }
    // A link has no permissions of its own; changing "its" mode would change its target.
    const mode_t wanted = rule_(path, info->mode);
    const bool modeWrong = wanted != info->mode && !S_ISLNK(info->mode);
    if (modeWrong) {
      log_.Logf("%s has permissions %s not %s. Fixing...", util::ShowPath(path), FileModeString(info->mode),
                FileModeString(wanted));
    }
    if (!ownerWrong && !modeWrong) return {};

    // The entry's parent directory, opened from the root's without following links; the
    // entry's own name is the tail of its path.
    names_.assign(1, rootName_);
    if (path.size() > root_.size()) SplitPath(std::string_view(path).substr(root_.size() + 1), names_);
    names_.pop_back();
    const char* name = path == root_ ? rootName_.c_str() : path.c_str() + path.rfind('/') + 1;
    auto parent = chain_.Fd(names_);
    if (!parent) return util::Fail(parent.error());
    const util::Ownership* owner = ownerWrong ? &owner_ : nullptr;
    if (subtree) {
      // One pass over the subtree does what the two changes one after the other would.
      return util::ChownChmodTreeAt(*parent, name, path, owner, modeWrong ? &rule_ : nullptr, &guard_);
    }
    const mode_t mode = wanted & 07777;
    return util::ChangeAt(*parent, name, path, st, owner, modeWrong ? &mode : nullptr);
  }

 private:
  logger::Logger& log_;
  std::string root_;
  std::string rootName_;
  size_t rootSlashes_;
  int depth_;
  util::Ownership owner_;
  const util::ChmodTreeFn& rule_;
  DirChain chain_;
  util::HardLinkGuard guard_;
  std::vector<std::string_view> names_;
};

// ensureVisibilityAt is ensureVisibility over the entry rootName of the open directory base.
util::Status ensureVisibilityAt(logger::Logger& log, const util::Context& ctx, const std::string& name, int base,
                                const std::string& rootName, const std::string& root, int depth,
                                const std::string& owner, const util::ChmodTreeFn& rule) {
  log.Logf("Checking ownership and permissions for the %s directory: %s", name, root);
  auto ids = util::GetUsernameIds(owner);
  if (!ids) return util::Fail(ids.error());
  const std::string top = util::CleanPath(root);
  VisibilityRepair repair(log, base, rootName, top, depth, *ids, rule);
  return util::WalkDepthAt(ctx, base, rootName, top, depth,
                           [&](const std::string& path, const util::FileInfo* info, const util::Error* err) {
                             return repair.Visit(path, info, err);
                           });
}

const char* KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "not a directory";
  }
}

// problem says what is wrong with what OpenPath found for path, if anything: a link it would
// not follow, on the way or at the end, or anything but a directory at the end. A private
// directory (the workspace, in a folder that every account may write) must moreover be a real
// directory (OpenPath is told not to follow a link at the end), belong to the process's account
// and be closed to writing by anyone else, as sshd wants a home to be.
// self is how the reason calls path itself ("it").
std::optional<std::string> problem(const util::PathAt& w, const std::string& path, const std::string& self,
                                   bool privateDir) {
  const std::string it = w.path == util::CleanPath(path) ? self : util::ShowPath(w.path);
  if (w.refusedLink) {
    // The workspace itself is never a link, whoever made it.
    if (util::IsTrustedOwner(w.st->st_uid) && !(privateDir && w.rest.empty())) {
      return it + " is a symbolic link in a directory that other accounts can write";
    }
    return it + " is a symbolic link owned by " + util::UserNameOf(w.st->st_uid);
  }
  if (!w.st || !w.rest.empty()) return std::nullopt;  // missing: it is made
  const struct stat& st = *w.st;
  const std::string owner = util::UserNameOf(st.st_uid);
  if (S_ISLNK(st.st_mode)) return it + " is a symbolic link owned by " + owner;  // not followed (private)
  if (!S_ISDIR(st.st_mode)) return it + " is " + KindOf(st.st_mode) + " owned by " + owner + ", not a directory";
  if (!privateDir) return std::nullopt;
  if (st.st_uid != ::geteuid()) return it + " is owned by " + owner + ", not by " + util::UserNameOf(::geteuid());
  if ((st.st_mode & 022) != 0) {
    return it + " is owned by " + owner + " but writable by its group or others (" + FileModeString(st.st_mode) + ")";
  }
  return std::nullopt;
}

// refusal is the error for a directory of the hierarchy that must not be used (see problem);
// setting is the name of the setting that names the directory, "" when none does.
util::Error refusal(const std::string& label, std::string_view setting, const std::string& path,
                    const std::string& why) {
  return util::Errorf("Unable to use the %s directory %s%s: %s", label, path,
                      setting.empty() ? std::string() : util::Sprintf(" (%s)", setting), why);
}

// One background repair with the cache it works on: the entry rootName of the directory that
// base holds, opened by the pass, so that nothing on the way there can be swapped before the
// task starts.
struct RepairTask {
  const char* name;
  std::string root;
  int depth;
  util::ChmodTreeFn rule;
  const char* warning;
  std::string owner;
  util::UniqueFd base;
  std::string rootName;
};

util::Status startRepairTask(const std::shared_ptr<logger::Logger>& logger, const util::Context& ctx,
                             const util::WaitGroup& wg, RepairTask task) {
  // The task outlives the pass and may outlive the record: it keeps its own copies.
  std::shared_ptr<logger::Logger> log = logger ? logger : std::make_shared<logger::StandardLogger>();
  const std::string name = task.name;
  wg.Add();
  try {
    std::thread([log, ctx, wg, task = std::move(task)] {
      util::Status s = ensureVisibilityAt(*log, ctx, task.name, task.base.Get(), task.rootName, task.root, task.depth,
                                          task.owner, task.rule);
      if (!s) util::Logf(task.warning, s.error());
      wg.Done();
    }).detach();
  } catch (const std::system_error& e) {
    wg.Done();
    return util::Fail("Unable to start the %s repair: %s", name, e.what());
  }
  return {};
}

// makeDirectories makes w.name and every element of w.rest below w.dir, each with exactly mode
// and, when owner is set, handed to owner. Each new directory is made 0700, opened without
// following a link, checked to be a directory of the process's own (not one that another
// account put there meanwhile), and given its owner and mode through that descriptor: mkdir
// alone could only take the umask's bits away, and the process umask is never changed, since
// other threads, the repairs among them, make files meanwhile. Without an owner, a directory
// that another run of the pass made meanwhile is as good as one made here.
util::Status makeDirectories(util::PathAt& w, mode_t mode, const std::optional<util::Ownership>& owner) {
  util::UniqueFd parent = std::move(w.dir);
  std::string path = w.path;
  for (size_t i = 0; i <= w.rest.size(); i++) {
    const std::string& name = i == 0 ? w.name : w.rest[i - 1];
    if (i > 0) path = util::JoinPath(path, name);
    const bool made = ::mkdirat(parent.Get(), name.c_str(), 0700) == 0;
    if (!made && (errno != EEXIST || owner)) return util::Fail(util::SysError("mkdir " + path, errno));
    util::UniqueFd fd(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return util::Fail(util::SysError("mkdir " + path, errno));
    if (st.st_uid != ::geteuid() || (!made && (st.st_mode & 022) != 0)) {
      return util::Fail(util::SysError("mkdir " + path, EEXIST));
    }
    if (made) {
      if (owner && ::fchown(fd.Get(), owner->uid, owner->gid) != 0) {
        return util::Fail(util::SysError("lchown " + path, errno));
      }
      if (::fchmod(fd.Get(), mode) != 0) return util::Fail(util::SysError("chmod " + path, errno));
    }
    parent = std::move(fd);
  }
  return {};
}

// ownerIds is the owner to hand new directories to: none for the process's own account.
util::Result<std::optional<util::Ownership>> ownerIds(const std::string& owner) {
  if (owner.empty() || util::IsCurrentUser(owner)) return std::optional<util::Ownership>();
  auto ids = util::GetUsernameIds(owner);
  if (!ids) return util::Fail(ids.error());
  return std::optional<util::Ownership>(*ids);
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
  kPrivate = 512,      // in a folder that every account may write: must be the process's own,
                       // closed to everyone else (problem)
};

// DataDirectory is one row: a directory made (mode not 0) or a path setting only resolved, and a
// check that the pass makes at that point (check set).
struct DataDirectory {
  const char* label = nullptr;  // "Creating LABEL directory: PATH"
  // The setting at fault when the row fails: the one whose value the path is (a kSetting row,
  // whose refusals name it) or the one the check checks; a derived row is at fault where its
  // parent is (faultOf).
  std::optional<SettingKey> setting = std::nullopt;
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

namespace S = settings;

// A new directory of the hierarchy is one row here, where in the order it must be made.
const DataDirectory kHierarchy[] = {
    {.label = "data", .setting = S::Server::DataDir, .member = kData, .mode = 0701,
     .flags = kSetting | kRequired | kEnsureMode | kKeyFolder},
    {.setting = S::Server::TempDir, .member = server<&ServerConfig::TempDir>, .flags = kSetting | kMustExist},
    {.label = "workspace", .member = server<&ServerConfig::workspaceDir_>, .parent = server<&ServerConfig::TempDir>,
     .leaf = "quorbit-workspaces", .mode = 0700, .flags = kEnsureMode | kPrivate},
    {.label = "docs", .setting = S::Server::DocsDir, .member = server<&ServerConfig::DocsDir>,
     .flags = kSetting | kRequired},
    {.setting = S::Server::LandingDir, .member = server<&ServerConfig::LandingDir>,
     .flags = kSetting | kMustExist | kWhenSet},
    {.label = "source package", .setting = S::Server::SourcePackageDir,
     .member = server<&ServerConfig::SourcePackageDir>, .flags = kSetting | kMustExist | kWhenSet | kAnnounce},
    {.label = "database", .setting = S::Database::Dir, .member = kDatabase, .parent = kData, .leaf = "db", .mode = 0700,
     .flags = kSetting | kKeyFolder},
    {.label = "database", .setting = S::SQLite::Dir, .member = kSQLite, .parent = kDatabase, .mode = 0700,
     .flags = kSetting | kKeyFolder},
    {.setting = S::Metrics::DataPath, .member = kMetrics, .parent = kData, .leaf = "metrics",
     .flags = kSetting | kMetricsOnly},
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
    {.setting = S::Authorization::UserInfoEditableBy, .check = refuseProviderUserInfo},
    {.label = "jobs", .member = server<&ServerConfig::jobsDir_>, .parent = kData, .leaf = "jobs", .mode = 0700},
    {.label = "bundle", .member = apps<&ApplicationsConfig::bundlesDir_>, .parent = kData, .leaf = "bundles",
     .mode = 0700},
    {.label = "application images", .member = apps<&ApplicationsConfig::imagesDir_>, .parent = kData,
     .leaf = "images", .mode = 0700},
    {.label = "base bind mount", .setting = S::Mount::BaseDir, .member = kMountBase, .mode = 0711,
     .flags = kSetting | kRequired},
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

// faultOf is the setting a failure of the row is about: its own, or its parent's row's.
std::optional<SettingKey> faultOf(const DataDirectory& d) {
  if (d.setting || !d.parent) return d.setting;
  for (const DataDirectory& row : kHierarchy) {
    if (row.member && row.member.of == d.parent.of) return faultOf(row);
  }
  return std::nullopt;
}

// named is how a refusal names the setting of a row whose path is that setting's value.
std::string named(const DataDirectory& d) {
  return (d.flags & kSetting) && d.setting ? SettingName(*d.setting) : std::string();
}

std::string ownerName(const Configuration& cfg, Owner owner) {
  switch (owner) {
    case Owner::Process: return "";
    case Owner::RunAs: return cfg.Applications.RunAs;
    case Owner::MetricsUser: return cfg.Metrics.User;
  }
  return "";
}

// locate fixes the path of one row in the record and in path, touching nothing on disk (but
// for resolveFile's check that a path exists); a check row runs its check.
util::Status locate(Configuration& cfg, const DataDirectory& d, std::string& path) {
  if ((d.flags & kMetricsOnly) && !cfg.Metrics.Enabled) return {};
  if (d.check) return d.check(cfg);
  std::string& kept = d.member ? d.member.of(cfg) : path;
  if (!(d.flags & kSetting) || (kept.empty() && d.parent)) {
    const std::string& parent = d.parent.in(cfg);
    kept = *d.leaf ? util::CleanJoin(parent, d.leaf) : parent;
  } else if (kept.empty() && (d.flags & kRequired)) {
    return util::Fail("The %s directory must be defined.", d.label);
  } else if (kept.empty() && (d.flags & kWhenSet)) {
    return {};
  }
  if (d.flags & kSetting) {
    auto resolved = cfg.resolveFile(kept, (d.flags & kMustExist) != 0);
    if (!resolved) return util::Fail(resolved.error());
    kept = std::move(*resolved);
  }
  path = kept;
  return {};
}

bool skipped(const Configuration& cfg, const DataDirectory& d) {
  return d.mode == 0 || d.check || ((d.flags & kMetricsOnly) && !cfg.Metrics.Enabled);
}

// use is the directory of a row that makes one, at path.
DirectoryUse use(const Configuration& cfg, const DataDirectory& d, const std::string& path) {
  return {.label = d.label,
          .setting = named(d),
          .path = path,
          .privateDir = (d.flags & kPrivate) != 0,
          .mode = d.mode,
          .owner = ownerName(cfg, d.owner)};
}

// inspectDirectory refuses a directory that the pass must not use (problem), before the pass
// has made or changed anything.
util::Status inspectDirectory(const DirectoryUse& dir) {
  auto w = util::OpenPath(dir.path, !dir.privateDir);
  if (!w) return util::Fail(w.error());
  if (auto why = problem(*w, dir.path, "it", dir.privateDir)) {
    return util::Fail(refusal(dir.label, dir.setting, dir.path, *why));
  }
  return {};
}

// createChecked is createDirectory that also refuses what problem finds.
util::Status createChecked(logger::Logger& log, const std::string& label, std::string_view setting,
                           const std::string& path, bool privateDir, const DirectoryMaker& maker) {
  auto w = util::OpenPath(path, !privateDir);
  if (!w) return util::Fail(w.error());
  if (auto why = problem(*w, path, "it", privateDir)) return util::Fail(refusal(label, setting, path, *why));
  if (w->st && w->rest.empty()) {
    log.Logf("Using %s directory: %s", label, path);
    return {};
  }
  log.Logf("Creating %s directory: %s", label, path);
  return maker(*w);
}

// maker is the DirectoryMaker for a directory and its missing parents with exactly mode, handed
// to owner (an account name; empty for the process's own).
DirectoryMaker maker(mode_t mode, std::string owner) {
  return [mode, owner = std::move(owner)](util::PathAt& w) -> util::Status {
    auto ids = ownerIds(owner);
    if (!ids) return util::Fail(ids.error());
    return makeDirectories(w, mode, *ids);
  };
}

// make does one row's work on disk: the directory is used or made, its mode widened, the
// parent's tree handed over, the repair started.
util::Status make(Configuration& cfg, Disk& disk, const Services& services, const util::Context& ctx,
                  const util::WaitGroup& wg, const DataDirectory& d, const std::string& path) {
  logger::Logger& log = services.Log();
  if ((d.flags & kAnnounce) && !path.empty()) log.Logf("Using %s directory: %s", d.label, path);
  if (skipped(cfg, d)) return {};
  const DirectoryUse dir = use(cfg, d, path);
  if (auto s = disk.Make(log, dir); !s) return s;
  if (d.flags & kEnsureMode) {
    if (auto s = disk.WidenMode(log, d.label, path, d.mode); !s) return s;
  }
  if (d.flags & kParentTree) {
    if (auto s = disk.HandOver(log, d.label, d.parent.in(cfg), dir.owner); !s) return s;
  }
  if (!d.repair) return {};
  const Repair& r = *d.repair;
  return disk.StartRepair(services.logger, ctx, wg, CacheRepair{dir, r.name, r.depth, r.rule, r.warning});
}

// startRepair opens the cache as it is now, for the task to start from, and starts the task.
util::Status startRepair(const std::shared_ptr<logger::Logger>& log, const util::Context& ctx,
                         const util::WaitGroup& wg, const CacheRepair& repair) {
  const DirectoryUse& dir = repair.dir;
  auto w = util::OpenPath(dir.path);
  if (!w) return util::Fail(w.error());
  if (auto why = problem(*w, dir.path, "it", false)) return util::Fail(refusal(dir.label, dir.setting, dir.path, *why));
  if (!w->st || !w->rest.empty()) return util::Fail(util::SysError("stat " + dir.path, ENOENT));
  return startRepairTask(log, ctx, wg,
                         RepairTask{repair.name, dir.path, repair.depth, repair.rule, repair.warning, dir.owner,
                                    std::move(w->dir), w->name});
}

// openKey makes the key file's folder and opens (or makes) the key file.
util::Result<std::shared_ptr<util::crypt::KeySource>> openKey(const Configuration& cfg, logger::Logger& log,
                                                              const std::string& path, std::string& warning) {
  if (auto st = createKeyFileDirectory(cfg, log, path); !st) return util::Fail(st.error());
  return OpenKeyFile(path, true, warning);
}

class realDisk final : public Disk {
 public:
  util::Status Inspect(const DirectoryUse& dir) override { return inspectDirectory(dir); }
  util::Status Make(logger::Logger& log, const DirectoryUse& dir) override {
    return createChecked(log, dir.label, dir.setting, dir.path, dir.privateDir, maker(dir.mode, dir.owner));
  }
  util::Status WidenMode(logger::Logger& log, const std::string& name, const std::string& path,
                         mode_t mode) override {
    return ensureDirectoryPermissions(log, name, path, mode);
  }
  util::Status HandOver(logger::Logger& log, const std::string& name, const std::string& path,
                        const std::string& owner) override {
    return ensureDirectoryOwnershipRecursive(log, name, path, owner);
  }
  util::Status StartRepair(const std::shared_ptr<logger::Logger>& log, const util::Context& ctx,
                           const util::WaitGroup& wg, const CacheRepair& repair) override {
    return startRepair(log, ctx, wg, repair);
  }
  util::Result<std::shared_ptr<util::crypt::KeySource>> OpenKey(const Configuration& cfg, logger::Logger& log,
                                                               const std::string& path,
                                                               std::string& warning) override {
    return openKey(cfg, log, path, warning);
  }
};

// dryDisk changes nothing; with opensKey (an encrypt run) it opens the key file all the same.
class dryDisk final : public Disk {
 public:
  explicit dryDisk(bool opensKey) : opensKey_(opensKey) {}
  util::Status Inspect(const DirectoryUse&) override { return {}; }
  util::Status Make(logger::Logger&, const DirectoryUse&) override { return {}; }
  util::Status WidenMode(logger::Logger&, const std::string&, const std::string&, mode_t) override { return {}; }
  util::Status HandOver(logger::Logger&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  util::Status StartRepair(const std::shared_ptr<logger::Logger>&, const util::Context&, const util::WaitGroup&,
                           const CacheRepair&) override {
    return {};
  }
  util::Result<std::shared_ptr<util::crypt::KeySource>> OpenKey(const Configuration& cfg, logger::Logger& log,
                                                               const std::string& path,
                                                               std::string& warning) override {
    if (!opensKey_) return std::shared_ptr<util::crypt::KeySource>();
    return openKey(cfg, log, path, warning);
  }

 private:
  const bool opensKey_;
};

}  // namespace

Disk& RealDisk() {
  static realDisk disk;
  return disk;
}

Disk& DryDisk() {
  static dryDisk disk(false);
  return disk;
}

Disk& DiskFor(const Request& request) {
  static dryDisk encryptRun(true);
  if (!request.isDryRun()) return RealDisk();
  return request.encryptingValue ? encryptRun : DryDisk();
}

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
  return createChecked(log, name, "", path, false, maker);
}

util::Status createDataDirectory(logger::Logger& log, const std::string& name, const std::string& path, mode_t mode) {
  return createDirectory(name, path, log, maker(mode, ""));
}

util::Status createUserDataDirectory(logger::Logger& log, const std::string& name, const std::string& path,
                                     mode_t mode, const std::string& owner) {
  return createDirectory(name, path, log, maker(mode, owner));
}

util::Status ensureDirectoryPermissions(logger::Logger& log, const std::string& name, const std::string& path,
                                        mode_t mode) {
  auto w = util::OpenPath(path);
  if (!w) return util::Fail(w.error());
  if (auto why = problem(*w, path, "it", false)) return util::Fail(refusal(name, "", path, *why));
  if (!w->st || !w->rest.empty()) return util::Fail(util::SysError("stat " + path, ENOENT));
  const mode_t perm = w->st->st_mode & 07777;
  if ((perm & mode) == mode) return {};
  log.Logf("Updating permissions for directory: %s", path);
  const mode_t wanted = perm | mode;
  return util::ChangeAt(w->dir.Get(), w->name.c_str(), path, *w->st, nullptr, &wanted);
}

util::Status ensureDirectoryOwnershipRecursive(logger::Logger& log, const std::string& name, const std::string& path,
                                               const std::string& owner) {
  // The owner of the path itself: a final link (of root's; any other is refused) is not followed.
  auto w = util::OpenPath(path, false);
  if (!w) return util::Fail(w.error());
  if (w->refusedLink) return util::Fail(refusal(name, "", path, *problem(*w, path, "it", false)));
  if (!w->st || !w->rest.empty()) return util::Fail(util::SysError("lstat " + path, ENOENT));
  auto user = util::LookupUser(owner);
  if (!user) return util::Fail(user.error());
  if (std::to_string(w->st->st_uid) == user->uid) return {};
  log.Logf("Updating owner to %s for %s directory: %s", owner, name, path);
  if (util::IsCurrentUser(owner)) return {};
  auto ids = util::GetUserIds(*user);
  if (!ids) return util::Fail(ids.error());
  const util::HardLinkGuard guard{
      ids->uid, [&](const std::string& entry, const struct stat& st) { warnHardLinked(log, entry, st, *ids); }};
  return util::ChownChmodTreeAt(w->dir.Get(), w->name.c_str(), path, &*ids, nullptr, &guard);
}

util::Status ensureVisibility(logger::Logger& log, const util::Context& ctx, const std::string& name,
                              const std::string& root, int depth, const std::string& owner,
                              const util::ChmodTreeFn& rule) {
  auto w = util::OpenPath(util::CleanPath(root));
  if (!w) return util::Fail(w.error());
  // A root that is itself a link of another account is an entry of the walk like any other;
  // one on the way to it stops the repair.
  if (w->refusedLink && !w->rest.empty()) {
    return util::Fail(refusal(name, "", root, *problem(*w, root, "it", false)));
  }
  return ensureVisibilityAt(log, ctx, name, w->dir.Get(), w->name, root, depth, owner, rule);
}

SettingStatus makeDataHierarchy(Configuration& cfg, Disk& disk, const Services& services, const util::Context& ctx,
                                const util::WaitGroup& wg) {
  // Every path first; then the disk looks at every directory that the pass is to use or make
  // (the dry one at none); only then is anything made or changed. A data directory that is a
  // file, or a folder that another account's link stands for, so stops the pass before it has
  // touched anything. An error in the first step is returned where the pass reaches its row.
  constexpr size_t kRows = std::size(kHierarchy);
  std::array<std::string, kRows> paths;
  const auto failed = [](const DataDirectory& d, util::Status s) {
    std::vector<Setting> at;
    if (auto setting = faultOf(d)) at.emplace_back(*setting);
    return FailAt(std::move(s.error()), std::move(at));
  };
  size_t reached = 0;
  util::Status located;
  for (; reached < kRows; reached++) {
    located = locate(cfg, kHierarchy[reached], paths[reached]);
    if (!located) break;
  }
  for (size_t i = 0; i < reached; i++) {
    if (skipped(cfg, kHierarchy[i])) continue;
    if (auto s = disk.Inspect(use(cfg, kHierarchy[i], paths[i])); !s) return failed(kHierarchy[i], std::move(s));
  }
  for (size_t i = 0; i < reached; i++) {
    if (auto s = make(cfg, disk, services, ctx, wg, kHierarchy[i], paths[i]); !s) {
      return failed(kHierarchy[i], std::move(s));
    }
  }
  if (!located) return failed(kHierarchy[reached], std::move(located));
  return {};
}

util::Status resolveDataHierarchy(Configuration& cfg, Disk& disk, const Services& services, const util::Context& ctx,
                                  const util::WaitGroup& wg) {
  if (auto s = makeDataHierarchy(cfg, disk, services, ctx, wg); !s) return util::Fail(std::move(s.error().error));
  return {};
}

util::Status createKeyFileDirectory(const Configuration& cfg, logger::Logger& log, const std::string& keyPath) {
  const std::string keyDir = util::CleanPath(util::Dir(keyPath));
  auto fail = [&](const util::Error& e) {
    return util::Fail("Unable to create the directory of the key file %s: %s", keyPath, e);
  };
  // Where dir leads: an error, or whether it exists (a directory) already.
  auto find = [&](const std::string& dir) -> util::Result<util::PathAt> {
    auto w = util::OpenPath(dir);
    if (!w) return util::Fail(w.error());
    if (auto why = problem(*w, dir, util::ShowPath(dir), false)) return util::Fail(util::Error(*why));
    return w;
  };
  auto key = find(keyDir);
  if (!key) return fail(key.error());
  if (key->st && key->rest.empty()) return {};
  for (const DataDirectory& d : kHierarchy) {
    if (!(d.flags & kKeyFolder)) continue;
    const std::string& setting = d.member.in(cfg);
    if (setting.empty()) continue;
    const std::string dir = util::CleanPath(setting);
    if (keyDir != dir && !keyDir.starts_with(dir == "/" ? dir : dir + "/")) continue;
    auto w = find(dir);
    if (!w) return fail(w.error());
    if (w->st && w->rest.empty()) continue;
    log.Logf("Creating %s directory: %s", d.label, dir);
    if (auto s = makeDirectories(*w, d.mode, std::nullopt); !s) return fail(s.error());
  }
  key = find(keyDir);
  if (!key) return fail(key.error());
  if (key->st && key->rest.empty()) return {};
  if (auto s = makeDirectories(*key, 0700, std::nullopt); !s) return fail(s.error());
  return {};
}

std::string ServerConfig::JobDir(std::int64_t appId, const std::string& key) const {
  return util::CleanJoin(util::CleanJoin(jobsDir_, std::to_string(appId)), key);
}

}  // namespace vmq::config
