/*
 * Runs the directory pass against a temporary folder and compares the modes, owners, errors and
 * log lines it leaves with literal expectations. A shared fixture points the directory settings
 * into that folder. A test plants files, links or owners, runs the pass, waits on the group that
 * counts the repairs, and then reads the disk and the recorded lines. The wait has to come first,
 * because the repairs write to both from threads of their own. Checks that need a second account
 * run as root and are left out otherwise. Other tests call the repair walk, the mode formatter and
 * the key folder maker directly.
 */
#include "config/resolution/data_dirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {
namespace {

// Keeps each line in order of arrival behind a mutex, because repair threads log while the pass is
// still logging. Lines of different threads can interleave, so the whole list has no fixed order;
// picking by prefix or looking for one line does not depend on it.
class RecordingLogger : public logger::Logger {
 public:
  void Line(std::string_view message) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(message);
  }
  // Lines that start with one of the prefixes, in order.
  std::vector<std::string> Starting(std::initializer_list<std::string_view> prefixes) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      for (std::string_view p : prefixes) {
        if (l.starts_with(p)) {
          out.push_back(l);
          // One matching prefix is enough. Without the break, a line that fits two prefixes would
          // be listed twice.
          break;
        }
      }
    }
    return out;
  }
  // Matches the whole line at any position, which suits repair lines whose place among the others
  // depends on thread timing.
  bool Has(const std::string& line) const {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Uses lstat, so a symbolic link yields its own owner and not that of its target; the repair test
// checks both separately. The path must exist, since a zeroed struct reads as 0:0.
util::Ownership OwnerOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return {st.st_uid, st.st_gid};
}

// Dereferences the lookup at once, so the account must exist on the machine, as daemon and nobody
// are expected to when the tests run as root.
util::Ownership IdsOf(const std::string& user) { return *util::GetUsernameIds(user); }

// Changes a link itself and not its target, which is how a link owned by daemon gets planted.
// Giving files away takes root, so callers guard the call with RunningAsRoot or needsRoot. A
// failed ASSERT_EQ returns from this helper only; the calling test goes on.
void Chown(const std::string& path, const std::string& user) {
  const util::Ownership ids = IdsOf(user);
  ASSERT_EQ(::lchown(path.c_str(), ids.uid, ids.gid), 0) << path;
}

// Every entry below root (links not followed) with its mode and owner, one per line.
std::string Listing(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    std::ostringstream line;
    // The octal mode includes the file type bits, so a directory replaced by a file changes its
    // line even when permissions and owner stay the same. Contents, sizes and times are not part
    // of the comparison.
    line << e.path().string() << " " << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
    lines.push_back(line.str());
  }
  // Directory iteration has no specified order; sorting makes two listings of an unchanged tree
  // equal as strings.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// UmaskLogger notes, for every line, the process umask at that moment (read from
// /proc/self/status, which does not change it), from whichever thread writes the line.
class UmaskLogger : public logger::Logger {
 public:
  // The umask belongs to the process and not to a thread, so a change made by one thread would
  // show in lines that another writes at that moment. Each call opens a stream of its own, so the
  // lock is needed only for the list.
  void Line(std::string_view message) override {
    std::ifstream status("/proc/self/status");
    std::string umask;
    for (std::string line; std::getline(status, line);) {
      // Keeps the status line whole, label and tab included, so an entry reads "Umask:", a tab,
      // "0027", a blank and then the message. The umask test matches exactly that beginning.
      if (line.starts_with("Umask:")) umask = line;
    }
    std::lock_guard lock(mu_);
    seen_.push_back(umask + " " + std::string(message));
  }
  std::vector<std::string> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

// The umask can be read here only by setting it, so it is 0 between the two calls. Call this when
// no other thread is making files, which is why the tests use it after the repairs have been
// waited for.
mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// A configuration whose directories all lie in a temporary folder. The run-as account is
// `nobody` when the tests run as root, the process's own account otherwise.
class DataDirsTest : public ::testing::Test {
 protected:
  // Makes only the tmp folder on disk, because the pass refuses a TempDir that does not exist. The
  // data and mount directories stay absent, so a test starts as a fresh installation unless it
  // plants something. DocsDir must be set but need not exist.
  DataDirsTest() : cfg_(NewConfiguration()), log_(std::make_shared<RecordingLogger>()) {
    services_.SetLogger(log_);
    tmp_.Dir("tmp", 0755);
    cfg_.Server.DataDir = tmp_ / "data";
    cfg_.Server.TempDir = tmp_ / "tmp";
    cfg_.Server.DocsDir = tmp_ / "docs";
    cfg_.Mount.BaseDir = tmp_ / "mnt";
    cfg_.Applications.RunAs = runAs_;
    cfg_.Metrics.User = runAs_;
    // With metrics off no data/metrics directory is made; the tests about it switch this on
    // themselves.
    cfg_.Metrics.Enabled = false;
  }

  // Waits even when the pass has failed, since repairs started before the failure keep running and
  // would otherwise change modes under the checks. The disk is chosen from request_ at each call,
  // so ForceDryRun has to come before Resolve.
  util::Status Resolve() {
    util::Status s = resolveDataHierarchy(cfg_, DiskFor(request_), services_, ctx_, wg_);
    wg_.Wait();
    return s;
  }

  util::TempDirForTest tmp_;
  // As root, a run-as account that differs from the process's lets the tests tell who owns what.
  // Without root, files cannot be given to another account, so the two are the same.
  const std::string runAs_ = util::RunningAsRoot() ? "nobody" : util::CurrentUser()->username;
  Configuration cfg_;
  Request request_;
  Services services_;
  std::shared_ptr<RecordingLogger> log_;
  util::Context ctx_;
  util::WaitGroup wg_;
};

TEST_F(DataDirsTest, FreshHierarchyInCreationOrderWithExactModesAndOwners) {
  // This umask would take bits from a plain mkdir: 0701 would become 0700, 0711 would become 0710
  // and 0770 would become 0750. The exact modes checked below therefore also show that the umask
  // has no say in them.
  const mode_t before = ::umask(027);
  ASSERT_TRUE(Resolve());
  EXPECT_EQ(CurrentUmask(), 027u);
  ::umask(before);

  const std::string d = tmp_ / "data";
  const std::string m = tmp_ / "mnt";
  struct Dir {
    std::string name, path;
    mode_t mode;
    bool runAsOwned;
  };
  // The rows stand in creation order, with a parent before its children, as overrides before
  // overrides/manual. runAsOwned marks the caches that the repairs look after; the other
  // directories stay with the process.
  const std::vector<Dir> tree = {
      {"data", d, 0701, false},
      {"workspace", tmp_ / "tmp/quorbit-workspaces", 0700, false},
      {"database", d + "/db", 0700, false},
      {"applications", d + "/apps", 0711, false},
      {"application bookmarks", d + "/bookmarks", 0711, false},
      {"document output", d + "/reports", 0711, false},
      {"document customization", d + "/overrides", 0700, false},
      {"manual document customization", d + "/overrides/manual", 0700, false},
      {"document variant customizations", d + "/overrides/variant", 0700, false},
      {"R library", d + "/R", 0700, true},
      {"Kestrow cache", d + "/kestrow", 0750, true},
      {"Python package cache", d + "/python-packages", 0750, true},
      {"Python environment cache", d + "/python-environments", 0750, true},
      {"Python environment locks", d + "/python-environment-locks", 0770, true},
      {"git repository cache", d + "/git", 0750, true},
      {"jobs", d + "/jobs", 0700, false},
      {"bundle", d + "/bundles", 0700, false},
      {"application images", d + "/images", 0700, false},
      {"base bind mount", m, 0711, false},
      {"application bind mount", m + "/app", 0700, false},
      {"application bookmarks bind mount", m + "/bookmarks", 0700, false},
      {"document output bind mount", m + "/report", 0700, false},
      {"R library bind mount", m + "/R", 0700, false},
      {"kestrow bind mount", m + "/kestrow", 0700, false},
      {"source package bind mount", m + "/source-packages", 0700, false},
      {"empty bind mount", m + "/empty", 0700, false},
      {"tmp bind mount", m + "/tmp", 0700, false},
      {"Python package cache bind mount", m + "/python-packages", 0700, false},
      {"Python environment cache bind mount", m + "/python-environments", 0700, false},
      {"Python environment locks bind mount", m + "/python-environment-locks", 0700, false},
      {"git repository cache bind mount", m + "/git", 0700, false},
      {"metrics bind mount", m + "/metrics", 0700, false},
      {"jobs bind mount", m + "/job", 0700, false},
  };
  std::vector<std::string> expected;
  for (const Dir& dir : tree) {
    expected.push_back("Creating " + dir.name + " directory: " + dir.path);
    // SQLite.Dir defaults to Database.Dir, which exists by then.
    if (dir.path == d + "/db") expected.push_back("Using database directory: " + dir.path);
  }
  // Compares the full sequence, so an extra directory, a different order or an "Updating" line for
  // a directory just made would fail here.
  EXPECT_EQ(log_->Starting({"Creating ", "Using ", "Updating "}), expected);

  const util::Ownership runAs = IdsOf(runAs_);
  const util::Ownership self{::geteuid(), ::getegid()};
  for (const Dir& dir : tree) {
    EXPECT_EQ(util::ModeOf(dir.path), dir.mode) << dir.path;
    // Without root the run-as account is the process's own, and comparing owners would tell
    // nothing about which of the two was used.
    if (util::RunningAsRoot()) {
      EXPECT_EQ(OwnerOf(dir.path), dir.runAsOwned ? runAs : self) << dir.path;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(d + "/metrics"));
  // Every repair ran over its fresh, correct tree.
  EXPECT_TRUE(log_->Has("Checking ownership and permissions for the Kestrow cache directory: " + d + "/kestrow"));
}

// The pass never changes the process umask, not for a moment: the threads beside it, the
// repairs among them, make files with it. Every line, the repairs' too, sees the one set here.
TEST_F(DataDirsTest, TheUmaskStaysAsItIsThroughoutThePass) {
  tmp_.Dir("data/R/site", 0700);
  // A file with mode 0400 gives the R library repair something to fix, so a line written during an
  // actual change is recorded as well as the opening lines of the walks.
  tmp_.File("data/R/site/DESCRIPTION", 0400);
  if (util::RunningAsRoot()) Chown(tmp_ / "data/R/site", runAs_);
  auto log = std::make_shared<UmaskLogger>();
  services_.SetLogger(log);
  const mode_t before = ::umask(027);
  ASSERT_TRUE(Resolve());
  ::umask(before);
  const std::vector<std::string> seen = log->Seen();
  // The hierarchy has 33 directories with one line each, the database directory gets a second line
  // for SQLite, and the six repairs open with one each: 33 + 1 + 6 = 40. The line for the 0400
  // file takes the total above that.
  EXPECT_GT(seen.size(), 40u);
  size_t repairs = 0;
  for (const std::string& line : seen) {
    // The blank after 0027 closes the number, so the entry must hold exactly this umask followed
    // by a message.
    EXPECT_TRUE(line.starts_with("Umask:\t0027 ")) << line;
    if (line.find("Checking ownership") != std::string::npos) repairs++;
  }
  EXPECT_EQ(repairs, 6u);
}

TEST_F(DataDirsTest, AccessorsGiveTheResolvedPaths) {
  // The trailing slash stays in the setting but must not leave a double slash in the paths built
  // from it.
  cfg_.Server.DataDir = tmp_ / "data/";
  ASSERT_TRUE(Resolve());
  const std::string d = tmp_ / "data";
  const std::string m = tmp_ / "mnt";
  EXPECT_EQ(cfg_.Server.DataDir, d + "/");  // as resolveFile leaves it; derived paths are clean
  EXPECT_EQ(cfg_.Server.WorkspaceDir(), tmp_ / "tmp/quorbit-workspaces");
  // The fixture sets neither of these: Database.Dir is derived from the data directory, and
  // SQLite.Dir takes the value of Database.Dir.
  EXPECT_EQ(cfg_.Database.Dir, d + "/db");
  EXPECT_EQ(cfg_.SQLite.Dir, d + "/db");
  // Names below the mount base are not always those below the data directory: apps becomes app,
  // reports becomes report and jobs becomes job. Each is spelled out here, so a change to one side
  // does not pass unseen.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {cfg_.Server.KestrowDir(), d + "/kestrow"},
      {cfg_.Server.RLibraryDir(), d + "/R"},
      {cfg_.Server.JobsDir(), d + "/jobs"},
      {cfg_.Server.PythonPackageCacheDir(), d + "/python-packages"},
      {cfg_.Server.PythonEnvironmentCacheDir(), d + "/python-environments"},
      {cfg_.Server.PythonEnvironmentLocksDir(), d + "/python-environment-locks"},
      {cfg_.Server.GitCacheDir(), d + "/git"},
      {cfg_.Server.JobDir(42, "abc"), d + "/jobs/42/abc"},
      {cfg_.Applications.AppsDir(), d + "/apps"},
      {cfg_.Applications.BookmarksDir(), d + "/bookmarks"},
      {cfg_.Applications.BundlesDir(), d + "/bundles"},
      {cfg_.Applications.ImagesDir(), d + "/images"},
      {cfg_.Applications.OutputDir(), d + "/reports"},
      {cfg_.Applications.OverridesDir(), d + "/overrides"},
      {cfg_.Applications.ManualOverridesDir(), d + "/overrides/manual"},
      {cfg_.Applications.VariantOverridesDir(), d + "/overrides/variant"},
      {cfg_.Mount.AppDir(), m + "/app"},
      {cfg_.Mount.BookmarksDir(), m + "/bookmarks"},
      {cfg_.Mount.OutputDir(), m + "/report"},
      {cfg_.Mount.RLibraryDir(), m + "/R"},
      {cfg_.Mount.KestrowDir(), m + "/kestrow"},
      {cfg_.Mount.SourcePackageDir(), m + "/source-packages"},
      {cfg_.Mount.EmptyDir(), m + "/empty"},
      {cfg_.Mount.TempDir(), m + "/tmp"},
      {cfg_.Mount.PythonPackageCacheDir(), m + "/python-packages"},
      {cfg_.Mount.PythonEnvironmentCacheDir(), m + "/python-environments"},
      {cfg_.Mount.PythonEnvironmentLocksDir(), m + "/python-environment-locks"},
      {cfg_.Mount.GitCacheDir(), m + "/git"},
      {cfg_.Mount.MetricsDir(), m + "/metrics"},
      {cfg_.Mount.JobDir(), m + "/job"},
  };
  for (const auto& [got, want] : paths) EXPECT_EQ(got, want);
  // A path set explicitly after the pass replaces the derived one in the accessor.
  cfg_.Applications.SetOutputDir("/elsewhere");
  EXPECT_EQ(cfg_.Applications.OutputDir(), "/elsewhere");

  // Before the pass has run, these accessors give an empty string and not a relative path such as
  // "/R". Code that needs a path has to come after the pass.
  Configuration fresh;
  EXPECT_EQ(fresh.Server.RLibraryDir(), "");
  EXPECT_EQ(fresh.Mount.JobDir(), "");
  EXPECT_EQ(fresh.SQLite.DbPath(), "");
}

TEST_F(DataDirsTest, ExistingDirectoriesAreUsedAndOnlyGainMissingBits) {
  struct Case {
    mode_t existing, after;
    bool updated;
  };
  // The data directory must have at least 0701, and missing bits are added by OR: 0700 | 0701 =
  // 0701 and 0710 | 0701 = 0711. 0755 already holds those bits, so it stays at 0755 and no
  // "Updating" line appears.
  for (const Case& c : {Case{0700, 0701, true}, Case{0755, 0755, false}, Case{0710, 0711, true}}) {
    SCOPED_TRACE(c.existing);
    // Each case needs a data directory that starts with its own mode, so it builds its own folder,
    // configuration and logger and takes just the run-as name and the context from the fixture.
    util::TempDirForTest tmp;
    Configuration cfg = NewConfiguration();
    auto log = std::make_shared<RecordingLogger>();
    Services services;
    services.SetLogger(log);
    cfg.Server.DataDir = tmp.Dir("data", c.existing);
    cfg.Server.TempDir = tmp.Dir("tmp");
    cfg.Mount.BaseDir = tmp / "mnt";
    cfg.Server.DocsDir = "/docs";
    cfg.Applications.RunAs = runAs_;
    cfg.Metrics.Enabled = false;
    // 0750 lacks the last bit of the 0711 that a new applications directory gets, and as root the
    // folder also belongs to daemon. Both must survive: an existing applications directory is used
    // as it is, unlike the data directory, which gains bits.
    const std::string apps = tmp.Dir("data/apps", 0750);
    if (util::RunningAsRoot()) Chown(apps, "daemon");
    util::WaitGroup wg;
    ASSERT_TRUE(resolveDataHierarchy(cfg, RealDisk(), services, ctx_, wg));
    wg.Wait();
    EXPECT_EQ(util::ModeOf(tmp / "data"), c.after);
    EXPECT_EQ(log->Starting({"Updating "}),
              c.updated ? std::vector<std::string>{"Updating permissions for directory: " + tmp / "data"}
                        : std::vector<std::string>{});
    // The blank after "Using data" keeps out the "Using database directory" line, which would
    // otherwise match the prefix too.
    EXPECT_EQ(log->Starting({"Using data ", "Using applications"}),
              (std::vector<std::string>{"Using data directory: " + tmp / "data",
                                        "Using applications directory: " + apps}));
    EXPECT_EQ(util::ModeOf(apps), 0750u);
    if (util::RunningAsRoot()) {
      EXPECT_EQ(OwnerOf(apps), IdsOf("daemon"));
    }
  }
}

TEST_F(DataDirsTest, DryRunComputesEveryPathAndTouchesNothing) {
  // Plants what a real run would change: a file at 0400, a lock file at 0600 and, as root, a file
  // of another owner. An untouched listing then shows that the repairs did not run either.
  tmp_.Dir("data/R/pkg", 0700);
  tmp_.File("data/R/pkg/DESCRIPTION", 0400);
  tmp_.Dir("data/python-environment-locks", 0700);
  tmp_.File("data/python-environment-locks/env.lock", 0600);
  if (util::RunningAsRoot()) Chown(tmp_ / "data/R/pkg/DESCRIPTION", "daemon");
  const std::string before = Listing(tmp_.path());

  request_.ForceDryRun();
  // Turned on so that the metrics path is computed as well; it is checked below although no
  // directory is made for it.
  cfg_.Metrics.Enabled = true;
  ASSERT_TRUE(Resolve());

  EXPECT_EQ(Listing(tmp_.path()), before);
  // Each string starts with the empty prefix, so this asks for the whole record and expects no
  // line at all.
  EXPECT_EQ(log_->Starting({""}), std::vector<std::string>{});
  EXPECT_EQ(cfg_.Metrics.DataPath, tmp_ / "data/metrics");
  EXPECT_EQ(cfg_.Server.RLibraryDir(), tmp_ / "data/R");
  EXPECT_EQ(cfg_.Mount.JobDir(), tmp_ / "mnt/job");
}

TEST_F(DataDirsTest, FailuresAreReturnedAndTheUmaskRestored) {
  struct Case {
    std::string label;
    std::function<void(Configuration&)> set;
    std::string error;
  };
  // The cases share one folder that is not emptied between them, so directories made by an earlier
  // case are found by the later ones. Keep this in mind when adding or moving a case.
  const std::string t = tmp_.path();
  const std::vector<Case> cases = {
      // First, while no R library exists yet.
      {"unknown run-as account", [](Configuration& c) { c.Applications.RunAs = "no-such-user-x"; },
       "user: unknown user no-such-user-x"},
      {"no data dir", [](Configuration& c) { c.Server.DataDir = ""; }, "The data directory must be defined."},
      {"no docs dir", [](Configuration& c) { c.Server.DocsDir = ""; }, "The docs directory must be defined."},
      {"no mount base", [](Configuration& c) { c.Mount.BaseDir = ""; },
       "The base bind mount directory must be defined."},
      {"missing temp dir", [&](Configuration& c) { c.Server.TempDir = t + "/none"; },
       "The file '" + t + "/none' (resolved to " + t + "/none) does not exist."},
      {"missing landing dir", [&](Configuration& c) { c.Server.LandingDir = t + "/landing"; },
       "The file '" + t + "/landing' (resolved to " + t + "/landing) does not exist."},
      {"missing source packages", [&](Configuration& c) { c.Server.SourcePackageDir = t + "/src"; },
       "The file '" + t + "/src' (resolved to " + t + "/src) does not exist."},
      {"data dir below a file", [&](Configuration& c) { c.Server.DataDir = t + "/file/data"; },
       "stat " + t + "/file/data: not a directory"},
      {"provider edits user info",
       [](Configuration& c) { c.Authorization.UserInfoEditableBy = UserInfoEditableType::FromCanonical("Provider"); },
       "Cannot use UserInfoEditableBy set to 'provider'."},
  };
  // A regular file where the "data dir below a file" case needs a parent directory, which makes
  // the system answer "not a directory".
  tmp_.File("file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Works on a copy, so that a setting broken by one case does not reach the next.
    Configuration cfg = cfg_;
    c.set(cfg);
    const mode_t before = ::umask(022);
    util::WaitGroup wg;
    util::Status s = resolveDataHierarchy(cfg, DiskFor(request_), services_, ctx_, wg);
    wg.Wait();
    EXPECT_EQ(CurrentUmask(), 022u);
    ::umask(before);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), c.error);
  }
}

// A failure names the setting at fault as data: the one the failing row's path is the value of,
// the one a derived directory comes from, or the one a check of the pass checks. The same in a
// dry run, where only the settings themselves can fail.
TEST_F(DataDirsTest, FailuresNameTheSettingAtFault) {
  struct Case {
    std::string label;
    // May plant files as well as change the record, so it has to run after the folder has been
    // emptied and tmp made again.
    std::function<void(Configuration&, const util::TempDirForTest&)> set;
    std::string setting;
    // False where the fault is a wrong kind or mode of something on disk, since DryDisk inspects
    // nothing and such a run would succeed. A missing TempDir is still found in a dry run, because
    // whether a path exists is read directly and not through the disk.
    bool dryRunToo;
  };
  const std::vector<Case> cases = {
      {"no data dir", [](Configuration& c, auto&) { c.Server.DataDir = ""; }, "Server.DataDir", true},
      {"missing temp dir", [](Configuration& c, auto& t) { c.Server.TempDir = t / "none"; }, "Server.TempDir", true},
      {"no docs dir", [](Configuration& c, auto&) { c.Server.DocsDir = ""; }, "Server.DocsDir", true},
      {"missing landing dir", [](Configuration& c, auto& t) { c.Server.LandingDir = t / "none"; },
       "Server.LandingDir", true},
      {"missing source packages", [](Configuration& c, auto& t) { c.Server.SourcePackageDir = t / "none"; },
       "Server.SourcePackageDir", true},
      {"provider edits user info",
       [](Configuration& c, auto&) {
         c.Authorization.UserInfoEditableBy = UserInfoEditableType::FromCanonical("Provider");
       },
       "Authorization.UserInfoEditableBy", true},
      {"no mount base", [](Configuration& c, auto&) { c.Mount.BaseDir = ""; }, "Mount.BaseDir", true},
      {"data dir is a file", [](Configuration&, auto& t) { t.File("data", 0644, "x"); }, "Server.DataDir", false},
      {"database dir is a file",
       [](Configuration& c, auto& t) { c.Database.Dir = t.File("db", 0644, "x"); }, "Database.Dir", false},
      {"workspace open to all", [](Configuration&, auto& t) { t.Dir("tmp/quorbit-workspaces", 0777); },
       "Server.TempDir", false},
      {"applications dir is a file",
       [](Configuration&, auto& t) {
         // The parent is made with the mode the hierarchy gives it, so the file in place of apps
         // is the one thing at fault.
         t.Dir("data", 0701);
         t.File("data/apps", 0644, "x");
       },
       "Server.DataDir", false},
      {"manual customizations dir is a file",
       [](Configuration&, auto& t) {
         t.Dir("data/overrides", 0700);
         t.File("data/overrides/manual", 0644, "x");
       },
       "Server.DataDir", false},
      {"a bind mount dir is a file",
       [](Configuration&, auto& t) {
         t.Dir("mnt", 0711);
         t.File("mnt/app", 0644, "x");
       },
       "Mount.BaseDir", false},
  };
  for (const Case& c : cases) {
    for (const bool dryRun : {false, true}) {
      if (dryRun && !c.dryRunToo) continue;
      SCOPED_TRACE(c.label + (dryRun ? ", dry run" : ""));
      // Empties the folder before each run, so that neither the planted fault nor directories made
      // by the run before can decide the result.
      for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) std::filesystem::remove_all(e.path());
      tmp_.Dir("tmp", 0755);
      Configuration cfg = cfg_;
      // ForceDryRun changes the request it is called on; using a copy keeps the following real
      // runs real.
      Request request = request_;
      c.set(cfg, tmp_);
      if (dryRun) request.ForceDryRun();
      util::WaitGroup wg;
      SettingStatus s = makeDataHierarchy(cfg, DiskFor(request), services_, ctx_, wg);
      wg.Wait();
      ASSERT_FALSE(s);
      std::vector<std::string> named;
      for (const Setting& at : s.error().settings) named.push_back(SettingName(at));
      // Compares the whole list, so naming a second setting beside the right one would fail too.
      EXPECT_EQ(named, std::vector<std::string>{c.setting}) << s.error().error.Message();
    }
  }
}

TEST_F(DataDirsTest, MissingTempDirStopsBeforeTheWorkspace) {
  cfg_.Server.TempDir = tmp_ / "gone";
  ASSERT_FALSE(Resolve());
  // A missing TempDir is found when the pass reaches it and not during the inspection before the
  // first change. The data directory comes earlier in the order and is already there, while
  // TempDir itself is not created on the user's behalf.
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "data"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "gone"));
  EXPECT_EQ(log_->Starting({"Creating "}), std::vector<std::string>{"Creating data directory: " + tmp_ / "data"});
}

TEST_F(DataDirsTest, MetricsDirectoryOnlyWhenEnabled) {
  cfg_.Metrics.Enabled = true;
  ASSERT_TRUE(Resolve());
  // The row creates rrd, and data/metrics arises as its missing parent, which is why both must
  // have mode 0700. DataPath names the parent.
  const std::string rrd = tmp_ / "data/metrics/rrd";
  EXPECT_EQ(cfg_.Metrics.DataPath, tmp_ / "data/metrics");
  EXPECT_EQ(util::ModeOf(rrd), 0700u);
  EXPECT_EQ(util::ModeOf(tmp_ / "data/metrics"), 0700u);
  if (util::RunningAsRoot()) {
      EXPECT_EQ(OwnerOf(rrd), IdsOf(runAs_));
    }
  // No "Updating owner" line is expected, because the new directories are made for the metrics
  // user from the start and there is nothing left to hand over.
  EXPECT_EQ(log_->Starting({"Creating metrics directory", "Updating owner"}),
            std::vector<std::string>{"Creating metrics directory: " + rrd});
}

TEST_F(DataDirsTest, MetricsDataPathOfAnotherOwnerIsHandedOver) {
  if (!util::RunningAsRoot()) GTEST_SKIP() << "changes owners";
  const std::string path = tmp_.Dir("metrics", 0755);
  tmp_.File("metrics/old.rrd", 0644);
  cfg_.Metrics.Enabled = true;
  cfg_.Metrics.DataPath = path;
  // An owner other than root, who made the folder, and other than the run-as account, so the check
  // shows that Metrics.User is the one used.
  cfg_.Metrics.User = "daemon";
  ASSERT_TRUE(Resolve());
  // The missing rrd directory is made first. The top still belongs to root, so the tree is then
  // handed over whole, and old.rrd changes owner along with it.
  EXPECT_EQ(log_->Starting({"Creating metrics directory", "Updating owner"}),
            (std::vector<std::string>{"Creating metrics directory: " + path + "/rrd",
                                      "Updating owner to daemon for metrics directory: " + path}));
  for (const char* p : {"", "/old.rrd", "/rrd"}) EXPECT_EQ(OwnerOf(path + p), IdsOf("daemon")) << p;
}

// A tree under the R library (depth 2) with one fault of each kind.
TEST_F(DataDirsTest, RepairsAreSeenAfterWaiting) {
  const bool root = util::RunningAsRoot();
  const std::string r = tmp_.Dir("data/R", 0700);
  tmp_.Dir("data/R/site", 0700);
  const std::string readOnly = tmp_.File("data/R/site/DESCRIPTION", 0400);
  // Levels count from data/R: site is level 1 and its entries are level 2, the depth of this
  // repair. foreign is wrong at that depth, so its subtree is fixed whole, f at level 3 included.
  // right is correct at the same depth, so the walk goes no further and deep keeps its mode.
  const std::string foreign = tmp_.Dir("data/R/site/foreign", 0700);
  // f has to be made before foreign gets mode 0500, because without root no file can be added to a
  // directory that its owner cannot write.
  const std::string foreignFile = tmp_.File("data/R/site/foreign/f", 0400);
  ::chmod(foreign.c_str(), 0500);
  const std::string right = tmp_.Dir("data/R/site/right", 0700);
  const std::string deep = tmp_.File("data/R/site/right/deep", 0400);
  const std::string outside = tmp_.File("outside", 0400);
  ASSERT_EQ(::symlink(outside.c_str(), (r + "/site/link").c_str()), 0);
  const std::string locks = tmp_.Dir("data/python-environment-locks", 0770);
  const std::string lock = tmp_.File("data/python-environment-locks/a.lock", 0600);
  if (root) {
    // Gives the run-as account what should already be right. The link and its target are left with
    // root on purpose, so that the change of one and not the other can be seen below.
    for (const std::string& p : {r, r + "/site", readOnly, right, locks, lock}) Chown(p, runAs_);
    for (const std::string& p : {foreign, foreignFile, deep}) Chown(p, "daemon");
  }

  ASSERT_TRUE(Resolve());

  EXPECT_EQ(util::ModeOf(readOnly), 0600u);
  EXPECT_EQ(util::ModeOf(foreign), 0700u);
  EXPECT_EQ(util::ModeOf(foreignFile), 0600u);
  EXPECT_EQ(util::ModeOf(right), 0700u);
  EXPECT_EQ(util::ModeOf(deep), 0400u);  // below a right entry at the depth
  EXPECT_EQ(util::ModeOf(outside), 0400u);  // never through a link
  // The rules differ between caches: the locks' rule adds reading for the group, 0600 to 0640,
  // while the R library's rule adds writing for the owner, 0400 to 0600.
  EXPECT_EQ(util::ModeOf(lock), 0640u);
  EXPECT_TRUE(log_->Has(readOnly + " has permissions -r-------- not -rw-------. Fixing..."));
  EXPECT_TRUE(log_->Has(foreign + " has permissions dr-x------ not drwx------. Fixing..."));
  EXPECT_TRUE(log_->Has(lock + " has permissions -rw------- not -rw-r-----. Fixing..."));
  EXPECT_TRUE(log_->Has("Checking ownership and permissions for the R library directory: " + r));
  if (root) {
    const util::Ownership want = IdsOf(runAs_);
    const util::Ownership daemon = IdsOf("daemon");
    EXPECT_EQ(OwnerOf(foreign), want);
    EXPECT_EQ(OwnerOf(foreignFile), want);
    EXPECT_EQ(OwnerOf(deep), daemon);
    EXPECT_EQ(OwnerOf(outside), (util::Ownership{0, 0}));
    // The link itself changes owner while the file it points to, checked just above, keeps root as
    // owner and its mode 0400.
    EXPECT_EQ(OwnerOf(r + "/site/link"), want);
    EXPECT_TRUE(log_->Has(util::Sprintf("%s has uid:gid %d:%d not %d:%d. Fixing...", foreign, daemon.uid,
                                        daemon.gid, want.uid, want.gid)));
  }
}

TEST_F(DataDirsTest, CancelledRepairsStopAndWarnThroughTheStandardLog) {
  tmp_.Dir("data/R", 0700);
  const std::string desc = tmp_.File("data/R/DESCRIPTION", 0400);
  if (util::RunningAsRoot()) Chown(tmp_ / "data/R", runAs_);
  const std::string logFile = tmp_ / "standard.log";
  const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  util::SetLogFd(fd);
  // Cancelled before the pass begins. The pass still makes its directories and returns success;
  // the cancellation reaches the repairs alone.
  ctx_.Cancel();
  // The status is kept and checked after the log is back on descriptor 2. The log descriptor is
  // shared by the process, and a failing ASSERT here would leave the test with the log still
  // pointing at this file.
  util::Status s = Resolve();
  util::SetLogFd(2);
  ::close(fd);
  ASSERT_TRUE(s);

  EXPECT_EQ(util::ModeOf(desc), 0400u);
  std::ifstream in(logFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the R library holds an entry the walk stops before; the other trees are empty.
  EXPECT_NE(text.find(" Warning: could not ensure R library dir visibility: context canceled\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Python"), std::string::npos) << text;
}

// What the pass must not use stops it before it has made or changed anything at all: the
// listing of the whole folder (owners and modes included) is the same before and after.
TEST_F(DataDirsTest, RefusalsComeBeforeAnyChange) {
  const std::string self = util::CurrentUser()->username;
  struct Case {
    std::string label;
    // Set for the cases that plant something owned by daemon, which takes root.
    bool needsRoot;
    std::function<void(const util::TempDirForTest&)> plant;
    std::function<void(Configuration&, const util::TempDirForTest&)> set;
    std::string error;  // with T for the folder
  };
  // A null owner leaves the link with the process's own account, which separates the cases about
  // who owns a link from those about where it stands.
  const auto link = [](const std::string& target, const std::string& at, const char* owner) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    if (owner) Chown(at, owner);
  };
  const auto nothing = [](Configuration&, const util::TempDirForTest&) {};
  // A directory whose path is a setting's own value is refused with that setting in parentheses,
  // as "(Server.DataDir)". The workspace and the R library are derived paths and are refused
  // without one. The workspace is also held to more: even a link of the process's own account is
  // refused there, and so is a mode that others can write.
  const std::vector<Case> cases = {
      {"data directory is a file", false, [](const util::TempDirForTest& t) { t.File("data", 0644, "x"); }, nothing,
       "Unable to use the data directory T/data (Server.DataDir): it is a regular file owned by " + self +
           ", not a directory"},
      {"data directory is a FIFO", false, [](const util::TempDirForTest& t) { ::mkfifo((t / "data").c_str(), 0600); },
       nothing, "Unable to use the data directory T/data (Server.DataDir): it is a FIFO owned by " + self +
                    ", not a directory"},
      {"workspace is a link, even one of this account", false,
       [&](const util::TempDirForTest& t) { link(t.File("victim", 0640), t / "tmp/quorbit-workspaces", nullptr); },
       nothing, "Unable to use the workspace directory T/tmp/quorbit-workspaces: it is a symbolic link owned by " +
                    self},
      {"workspace is a dangling link", false,
       [&](const util::TempDirForTest& t) { link(t / "created-by-root", t / "tmp/quorbit-workspaces", nullptr); },
       nothing, "Unable to use the workspace directory T/tmp/quorbit-workspaces: it is a symbolic link owned by " +
                    self},
      {"workspace is open to all", false, [](const util::TempDirForTest& t) { t.Dir("tmp/quorbit-workspaces", 0777); },
       nothing,
       "Unable to use the workspace directory T/tmp/quorbit-workspaces: it is owned by " + self +
           " but writable by its group or others (drwxrwxrwx)"},
      {"workspace of another account", true,
       [](const util::TempDirForTest& t) { Chown(t.Dir("tmp/quorbit-workspaces", 0700), "daemon"); }, nothing,
       "Unable to use the workspace directory T/tmp/quorbit-workspaces: it is owned by daemon, not by root"},
      {"R library is another account's link", true,
       [&](const util::TempDirForTest& t) {
         // The R library comes after the data, workspace and database directories in creation
         // order. That nothing is made or logged shows that the later rows are inspected before
         // the first one is acted on.
         t.Dir("data", 0700);
         link(t.Dir("victim", 0700), t / "data/R", "daemon");
       },
       nothing, "Unable to use the R library directory T/data/R: it is a symbolic link owned by daemon"},
      {"a parent of the data directory is another account's link", true,
       [&](const util::TempDirForTest& t) { link(t.Dir("victim", 0700), t / "shared", "daemon"); },
       [](Configuration& c, const util::TempDirForTest& t) { c.Server.DataDir = t / "shared/data"; },
       "Unable to use the data directory T/shared/data (Server.DataDir): T/shared is a symbolic link owned by daemon"},
      {"a link of this account in a folder that all can write", false,
       [&](const util::TempDirForTest& t) {
         // In a folder with mode 0777 any account can replace an entry, so the link is refused
         // although it belongs to the process.
         t.Dir("open", 0777);
         link(t.Dir("victim", 0700), t / "open/shared", nullptr);
       },
       [](Configuration& c, const util::TempDirForTest& t) { c.Mount.BaseDir = t / "open/shared/mnt"; },
       "Unable to use the base bind mount directory T/open/shared/mnt (Mount.BaseDir): T/open/shared is a symbolic "
       "link in a directory that other accounts can write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Passes over this case alone, so the cases that need no second account still run.
    if (c.needsRoot && !util::RunningAsRoot()) continue;
    // Each case on the fixture's folder and configuration, as they were at the start.
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) std::filesystem::remove_all(e.path());
    tmp_.Dir("tmp", 0755);
    c.plant(tmp_);
    // A logger for each case, because the check that nothing was logged must not see lines from an
    // earlier one.
    auto log = std::make_shared<RecordingLogger>();
    Configuration cfg = cfg_;
    Services services;
    services.SetLogger(log);
    c.set(cfg, tmp_);
    // Taken after planting, so the planted link, file or mode is part of what must stay unchanged.
    const std::string before = Listing(tmp_.path());
    util::WaitGroup wg;
    util::Status s = resolveDataHierarchy(cfg, DiskFor(request_), services, ctx_, wg);
    wg.Wait();
    ASSERT_FALSE(s);
    std::string want = c.error;
    // The folder's own random name may end in "T": the search goes on after each replacement.
    for (size_t at = 0; (at = want.find("T/", at)) != std::string::npos; at += tmp_.path().size()) {
      // Replaces just the T and leaves the slash: with the folder /tmp/x, "T/data" becomes
      // "/tmp/x/data" and the search resumes at the slash after x. A message that holds two paths
      // gets both filled in.
      want.replace(at, 1, tmp_.path());
    }
    EXPECT_EQ(s.error().Message(), want);
    EXPECT_EQ(Listing(tmp_.path()), before);
    // No "Checking" line either: a refusal must also come before the first repair starts.
    EXPECT_EQ(log->Starting({"Creating ", "Updating ", "Checking "}), std::vector<std::string>{});
  }
}

// A link that only root (or the process's own account) could have made, in a folder no one
// else can write, is followed as the system would (a distribution's /var -> /srv/var).
TEST_F(DataDirsTest, LinksOfTheProcessOnTheWayAreFollowed) {
  const std::string real = tmp_.Dir("real", 0755);
  ASSERT_EQ(::symlink(real.c_str(), (tmp_ / "srv").c_str()), 0);
  cfg_.Server.DataDir = tmp_ / "srv/data";
  ASSERT_TRUE(Resolve());
  // The modes are read through the real folder, which shows that the directories were made behind
  // the link and not in its place. The log lines below still name the path as configured.
  EXPECT_EQ(util::ModeOf(real + "/data"), 0701u);
  EXPECT_EQ(util::ModeOf(real + "/data/R"), 0700u);
  EXPECT_TRUE(log_->Has("Creating data directory: " + tmp_ / "srv/data"));
  EXPECT_TRUE(log_->Has("Checking ownership and permissions for the R library directory: " + tmp_ / "srv/data/R"));
}

// A file with a second name outside the cache (a root file that the run-as account linked in)
// is left as it is with a warning, wherever the repair meets it: above the depth, at it, or
// inside a subtree that is fixed whole.
TEST_F(DataDirsTest, HardLinksInACacheAreNotHandedOver) {
  if (!util::RunningAsRoot()) GTEST_SKIP() << "needs root: the linked file belongs to another account";
  const std::string r = tmp_.Dir("data/R", 0700);
  const std::string victim = tmp_.File("victim", 0400, "root's");
  tmp_.Dir("data/R/site", 0700);
  // pkg stays with root and has mode 0500, so it is wrong at level 2 and its subtree is fixed
  // whole. That brings the walk to the linked file at level 3.
  tmp_.Dir("data/R/lib/pkg", 0500);
  for (const char* p : {"", "/site", "/lib"}) Chown(r + p, runAs_);
  // In the order of the walk.
  const std::vector<std::string> links = {r + "/lib/pkg/linked", r + "/linked", r + "/site/linked"};
  for (const std::string& l : links) ASSERT_EQ(::link(victim.c_str(), l.c_str()), 0);
  const std::string single = tmp_.File("data/R/lib/pkg/single", 0400);

  ASSERT_TRUE(Resolve());

  EXPECT_EQ(OwnerOf(victim), (util::Ownership{0, 0}));
  EXPECT_EQ(util::ModeOf(victim), 0400u);
  const util::Ownership want = IdsOf(runAs_);
  // The neighbour with a single link is handed over and goes from 0400 to 0600, so it is the link
  // count that spares the other file and not its place in the tree.
  EXPECT_EQ(OwnerOf(single), want);
  EXPECT_EQ(util::ModeOf(single), 0600u);
  EXPECT_EQ(util::ModeOf(r + "/lib/pkg"), 0700u);
  std::vector<std::string> warnings;
  for (const std::string& l : links) {
    // The count is 4 because the file has its own name outside the cache and the three planted
    // here. The same number appears in each warning, since no link is removed.
    warnings.push_back(util::Sprintf(
        "Warning: %s has 4 links and uid:gid 0:0 not %d:%d. Leaving a hard-linked file alone.", l, want.uid, want.gid));
  }
  EXPECT_EQ(log_->Starting({"Warning: "}), warnings);
}

// A name with a line feed cannot make the repair's line look like two.
TEST_F(DataDirsTest, CacheNamesThatCouldForgeALineAreQuoted) {
  const std::string r = tmp_.Dir("data/R", 0700);
  if (util::RunningAsRoot()) Chown(r, runAs_);
  const std::string name = r + "/x\nWarning: could not ensure R library dir visibility: forged";
  // File takes a path relative to the folder, so the folder's path and the slash after it are cut
  // off.
  tmp_.File(name.substr(tmp_.path().size() + 1), 0400);
  if (util::RunningAsRoot()) Chown(name, runAs_);
  ASSERT_TRUE(Resolve());
  // The expected text holds a backslash and the letter n between double quotes, not a real line
  // feed. Only the display changes: the file itself is still found and fixed under its true name.
  EXPECT_TRUE(log_->Has("\"" + r + "/x\\nWarning: could not ensure R library dir visibility: forged\" has permissions "
                        "-r-------- not -rw-------. Fixing..."));
  EXPECT_EQ(util::ModeOf(name), 0600u);
}

TEST(EnsureVisibilityTest, CancellationStopsAWalkInProgress) {
  util::TempDirForTest tmp;
  // The names run from f1000 to f1199. Starting at 1000 keeps them equally long, so name order is
  // number order and f1000 comes first.
  for (int i = 0; i < 200; i++) tmp.File(util::Sprintf("f%d", 1000 + i), 0400);
  RecordingLogger log;
  util::Context ctx;
  // The rule cancels the walk while it runs: the entries after the first are left alone.
  const util::ChmodTreeFn rule = [&](const std::string&, mode_t mode) {
    ctx.Cancel();
    return mode | 0600;
  };
  const std::string self = util::CurrentUser()->username;
  util::Status s = ensureVisibility(log, ctx, "test", tmp.path(), 1, self, rule);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "context canceled");
  // The entry in hand when the cancellation comes is still finished; the walk notices it before
  // the next one, so f1001 keeps its mode.
  EXPECT_EQ(util::ModeOf(tmp / "f1000"), 0600u);
  EXPECT_EQ(util::ModeOf(tmp / "f1001"), 0400u);
  EXPECT_EQ(util::ModeOf(tmp / "f1199"), 0400u);
}

TEST(EnsureVisibilityTest, ALinkSwappedIntoTheTreeIsNeverFollowed) {
  // The tree's owner replaces a directory with a link to a file of someone else while the
  // repair runs; the repair must not change that file.
  util::TempDirForTest tmp;
  const std::string root = tmp.Dir("cache", 0750);
  tmp.Dir("cache/site", 0750);
  tmp.File("cache/site/f", 0400);
  tmp.Dir("outside", 0700);
  // Has the same name and mode as the file in the cache, so a walk that followed the swapped link
  // would find it and visibly change its mode.
  const std::string victim = tmp.File("outside/f", 0400);
  RecordingLogger log;
  util::Context ctx;
  // The rule is called after an entry's status has been read and before the entry is changed, so
  // swapping the directory here falls exactly between the two.
  const util::ChmodTreeFn rule = [&](const std::string& path, mode_t mode) {
    if (path == root + "/site/f") {
      ::rename((root + "/site").c_str(), (root + "/site.moved").c_str());
      ::symlink((tmp / "outside").c_str(), (root + "/site").c_str());
    }
    return util::OpenToOwnerAndGroupReadable(path, mode);
  };
  util::Status s = ensureVisibility(log, ctx, "test", root, 3, util::CurrentUser()->username, rule);
  ASSERT_FALSE(s);
  // site is a link by now, and opening it as a directory without following it fails. The walk ends
  // with that error before it reaches either file.
  EXPECT_EQ(s.error().Message(), "open " + root + "/site: not a directory");
  EXPECT_EQ(util::ModeOf(victim), 0400u);
}

TEST(EnsureVisibilityTest, ErrorsEndTheWalk) {
  util::TempDirForTest tmp;
  RecordingLogger log;
  util::Context ctx;
  // Each of the two calls has one thing wrong: here the root does not exist but the account does,
  // and below it is the other way round.
  auto missing = ensureVisibility(log, ctx, "x", tmp / "none", 1, util::CurrentUser()->username, util::OpenToOwner);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "lstat " + tmp / "none" + ": no such file or directory");
  auto unknown = ensureVisibility(log, ctx, "x", tmp.path(), 1, "no-such-user-x", util::OpenToOwner);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "user: unknown user no-such-user-x");
}

TEST(FileModeStringTest, LsForm) {
  // A special bit shares a column with execute: 04755 gives "s" because the owner may execute, and
  // 04600 gives "S" because the owner may not. 02750 shows in the group's column and 01777 as a
  // "t" in the last one.
  const std::vector<std::pair<mode_t, std::string>> cases = {
      {S_IFDIR | 0750, "drwxr-x---"}, {S_IFREG | 0640, "-rw-r-----"}, {S_IFLNK | 0777, "lrwxrwxrwx"},
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFDIR | 02750, "drwxr-s---"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFREG | 04600, "-rwS------"}, {S_IFIFO | 0600, "prw-------"}, {S_IFREG, "----------"},
  };
  for (const auto& [mode, text] : cases) EXPECT_EQ(FileModeString(mode), text) << std::oct << mode;
}

// The key file's folder made before the hierarchy (an encrypt run on a fresh installation) is
// what the hierarchy would have made: the start after it only reports it.
TEST_F(DataDirsTest, KeyFileDirectoryIsMadeAsTheHierarchyMakesIt) {
  request_.ForceDryRun();
  // The dry run fills in the derived paths, Database.Dir among them, and makes nothing.
  // createKeyFileDirectory takes the data and database directories from this record, so the paths
  // have to be there first.
  ASSERT_TRUE(resolveDataHierarchy(cfg_, DiskFor(request_), services_, ctx_, wg_));
  wg_.Wait();
  ASSERT_FALSE(std::filesystem::exists(tmp_ / "data"));
  // Under this umask a plain mkdir with 0701 would give 0700, so the data directory's mode below
  // shows that the exact mode is set.
  const mode_t before = ::umask(077);
  ASSERT_TRUE(createKeyFileDirectory(cfg_, *log_, tmp_ / "data/db/secret.key"));
  ::umask(before);
  EXPECT_EQ(util::ModeOf(tmp_ / "data"), 0701u);
  EXPECT_EQ(util::ModeOf(tmp_ / "data/db"), 0700u);
  EXPECT_EQ(log_->Starting({"Creating"}),
            (std::vector<std::string>{"Creating data directory: " + tmp_ / "data",
                                      "Creating database directory: " + tmp_ / "data/db"}));
  // Present already: nothing happens.
  ASSERT_TRUE(createKeyFileDirectory(cfg_, *log_, tmp_ / "data/db/secret.key"));
  // Still the two lines from the first call, so the second one made and logged nothing.
  EXPECT_EQ(log_->Starting({"Creating"}).size(), 2u);

  // A new record, so the start is resolved afresh and not from paths that the dry run has already
  // filled in.
  Configuration real = NewConfiguration();
  auto log = std::make_shared<RecordingLogger>();
  Services realServices;
  realServices.SetLogger(log);
  real.Server = cfg_.Server;
  real.Server.DataDir = tmp_ / "data";
  real.Mount.BaseDir = cfg_.Mount.BaseDir;
  real.Applications.RunAs = runAs_;
  real.Metrics.Enabled = false;
  util::WaitGroup wg;
  // Uses RealDisk directly, because request_ was forced to a dry run above and DiskFor would
  // choose a disk that makes nothing.
  ASSERT_TRUE(resolveDataHierarchy(real, RealDisk(), realServices, ctx_, wg));
  wg.Wait();
  EXPECT_TRUE(log->Has("Using data directory: " + tmp_ / "data"));
  EXPECT_TRUE(log->Has("Using database directory: " + tmp_ / "data/db"));
  // No "Updating" line means that the start found the modes already right.
  EXPECT_EQ(log->Starting({"Updating"}), std::vector<std::string>{});

  // A key file name with a folder of its own gets that folder too; a failure names the folder.
  ASSERT_TRUE(createKeyFileDirectory(cfg_, *log_, tmp_ / "data/db/keys/secret.key"));
  EXPECT_EQ(util::ModeOf(tmp_ / "data/db/keys"), 0700u);
  tmp_.File("file", 0600);
  auto s = createKeyFileDirectory(cfg_, *log_, tmp_ / "file/db/secret.key");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "Unable to create the directory of the key file " + tmp_ / "file/db/secret.key" +
                                     ": stat " + tmp_ / "file/db" + ": not a directory");
}

}  // namespace
}  // namespace vmq::config
