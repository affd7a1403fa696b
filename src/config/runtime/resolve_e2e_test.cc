// From a configuration file to a resolved record: defaults, the loading sequence, Resolve.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "config/schema/testing.h"
#include "auth/privilege.h"
#include "config/resolution/resolve_steps.h"
#include "config/runtime/load.h"
#include "config/runtime/resolve.h"
#include "config/runtime/run.h"
#include "config/schema/global.h"
#include "debug/region.h"
#include "project/project.h"
#include "store/api_key.h"
#include "test/files.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {
namespace {

// The background repairs log through the run's logger too, from their own threads.
// Replaces every "@" in text by dir.
std::string At(std::string text, const std::string& dir) {
  // The search resumes after the inserted text, so an "@" inside dir is not expanded again and the
  // loop ends. With dir "/t", "@/a:@/b" becomes "/t/a:@/b", the search goes on from index 2, and
  // the result is "/t/a:/t/b".
  for (size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + dir.size())) {
    text.replace(i, 1, dir);
  }
  return text;
}

// Gives each test a temporary directory, a run and a capturing logger. A test sets `cloud` if it
// needs to, calls LoadFile, then run.Resolve, and compares the record, the log and the disk. The
// argument list and environment are process-wide, so SetUp saves what TearDown puts back.
class ResolveEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedArgs_ = osArgs();
    if (const char* v = std::getenv("VELMORA_QUORBIT_CONFIG")) savedEnv_ = v;
    unsetenv("VELMORA_QUORBIT_CONFIG");
    // Root runs content as the system's own accounts; anyone else only as themselves.
    auto me = util::CurrentUser();
    // A fatal failure here leaves SetUp before `me` is dereferenced, and the test body is then
    // skipped.
    ASSERT_TRUE(me);
    // Under root the two accounts differ, so the ownership checks in OnPremises can tell a
    // directory given to RunAs from one given to Metrics.User. For anyone else both are the
    // current user.
    runAs = util::RunningAsRoot() ? "nobody" : me->username;
    metricsUser = util::RunningAsRoot() ? "daemon" : me->username;
    // Resolution rejects a Pandoc directory that does not exist, as the Pandoc1Dir case in
    // FileErrors shows, so the three that BaseText names are made up front.
    tmp.Dir("pandoc/1.19");
    tmp.Dir("pandoc/2.9");
    tmp.Dir("pandoc/2.11");
    tmp.Dir("logs");
  }
  void TearDown() override {
    setOsArgs(savedArgs_);
    // Nothing in the fixture sets this variable, so when it was absent at the start there is
    // nothing to remove here.
    if (savedEnv_) setenv("VELMORA_QUORBIT_CONFIG", savedEnv_->c_str(), 1);
    debug::InitLog({});  // what OnPremises switched on
  }

  // Loads text as the server's only configuration file into the run's record, built with
  // defaults, for the edition `cloud` names.
  Configuration& LoadFile(const std::string& text) {
    const std::string path = tmp / "quorbit.gcfg";
    EXPECT_TRUE(test::WriteFile(path, text)) << path;
    // Load ends the process on a file it cannot read; check the text first.
    Configuration probe = NewConfiguration();
    // The parse goes into a throwaway record, so a mistake in a test's text is reported with its
    // message before Load can end the process. EXPECT is used because a fatal assertion cannot
    // return from a function with a non-void result.
    auto readable = probe.LoadFromText(text);
    EXPECT_TRUE(readable) << readable.error().Message();

    // Each call starts from a fresh Run, so settings of an earlier text do not leak into the next
    // one. The returned reference points into this member: a later LoadFile changes what it shows.
    // `cloud` is read here, so a test has to set it before the call.
    run = config::Run();
    run.request.cloud = cloud;
    // A new logger for each load keeps Logged and Lines from finding lines of an earlier case.
    log = std::make_shared<SharedLinesLogger>();
    run.SetLogger(log);
    // The program name takes the first place, as in a real argument list, and the file is named by
    // the option after it.
    setOsArgs({"vmq-server", "--config", path});
    run.Load(true, false);
    return run.cfg;
  }

  bool Logged(const std::string& line) const { return log->Has(line); }
  std::string Lines() const { return log->Joined(); }

  // Everything on-premises needs to start on this machine, in the temporary directory.
  std::string BaseText() const {
    // Tests append their own text to this one and may open a section again; the later value of a
    // single setting then wins. So "[Applications]\nRunAs = root\n" after this text replaces the
    // RunAs given here.
    return At(
        "[Server]\n"
        "DataDir = @/data\n"
        "TempDir = @\n"
        "AccessLog = @/logs/access.log\n"
        "AuditLog = @/logs/audit.log\n"
        "[Mount]\n"
        "BaseDir = @/mnt\n"
        "[Applications]\n"
        "RunAs = " + runAs + "\n"
        "Pandoc1Dir = @/pandoc/1.19\n"
        "Pandoc2Dir = @/pandoc/2.9\n"
        "Pandoc211Dir = @/pandoc/2.11\n",
        tmp.path());
  }

  // Members are destroyed in reverse order, so the run goes before the context and the directory
  // it was resolved with.
  util::TempDirForTest tmp;
  util::Context ctx;
  bool cloud = false;
  config::Run run;
  std::string runAs, metricsUser;
  std::shared_ptr<SharedLinesLogger> log;

 private:
  std::vector<std::string> savedArgs_;
  // Empty optional means the variable was not set, which differs from being set to an empty
  // string.
  std::optional<std::string> savedEnv_;
};

// Resolves one large on-premises file whose settings mostly need deriving, normalising or a
// warning, then checks the record, the process-wide tables, the directories, the log and finally
// the cost used by HashAPIKey.
TEST_F(ResolveEndToEndTest, OnPremises) {
  tmp.Dir("bin");
  // The stand-alone script answers only to --version and fails for other arguments, so the
  // detected version is 2.39.2 whatever git the machine has.
  tmp.File("bin/git", 0755, "#!/bin/sh\n[ \"$1\" = --version ] && echo 'git version 2.39.2'\n");
  const char* savedNode = std::getenv("VELMORA_QUORBIT_NODE_NAME");
  // The value is copied into a string before setenv, since changing the variable may invalidate
  // the pointer getenv returned.
  const std::optional<std::string> node = savedNode ? std::optional<std::string>(savedNode) : std::nullopt;
  setenv("VELMORA_QUORBIT_NODE_NAME", "node1", 1);
  // Several values are blank or untidy on purpose. The empty Authentication.Name becomes "LDAP",
  // the empty Launcher.User and Group come from RunAs, the header loses its outer spaces, and the
  // header made only of spaces disappears.
  const std::string text = BaseText() + At(
      "[Server]\n"
      "Address = https://quorbit.example.com/\n"
      "CustomHeader = \"  X-Powered-By: Quorbit  \"\n"
      "CustomHeader = \"   \"\n"
      "AuditLogFormat = JSON\n"
      "SameSite = Lax\n"
      "\n"
      "[HTTP]\n"
      "Listen = :3939\n"
      "\n"
      "[CORS]\n"
      "Enabled = true\n"
      "AllowOrigin = https://app.example.com/\n"
      "AllowOrigin = app.example.com\n"
      "\n"
      "[Git]\n"
      "Executable = @/bin/git\n"
      "\n"
      "[Authentication]\n"
      "Provider = LDAP\n"
      "Name =\n"
      "Lifetime = 3d\n"
      "Inactivity = 0\n"
      "\n"
      "[LDAP \"corp\"]\n"
      "ServerAddress = ldap.example.com:636\n"
      "Logging = true\n"
      "\n"
      "[Authorization]\n"
      "DefaultUserRole = publisher\n"
      "PublishersCanOwnGroups = true\n"
      "ContentCredentialsUseDN = true\n"
      "\n"
      "[Applications]\n"
      "ScheduleConcurrency = 0\n"
      "MostPermissiveAccessType = logged-in\n"
      "\n"
      "[Launcher]\n"
      "User =\n"
      "Group =\n"
      "\n"
      "[Metrics]\n"
      "User = " + metricsUser + "\n"
      "\n"
      "[Password]\n"
      "MinimumScore = 3\n",
      tmp.path());
  // The reference leads into run.cfg, so the values Resolve derives below are visible through it.
  Configuration& cfg = LoadFile(text);
  ResolveResult r = run.Resolve(ctx);
  // The variable is restored before the first assertion, because a failed ASSERT leaves the test
  // at once and would otherwise leave "node1" set for the tests after it.
  if (node) setenv("VELMORA_QUORBIT_NODE_NAME", node->c_str(), 1);
  else unsetenv("VELMORA_QUORBIT_NODE_NAME");
  ASSERT_TRUE(r.status) << r.status.error().Message() << "\n" << Lines();
  ASSERT_TRUE(r.background.has_value());
  // The repairs run on their own threads and log through the same logger, so the test waits for
  // them before it examines the log and the disk.
  r.background->Wait();

  // Derived values.
  EXPECT_TRUE(cfg.Git.Available);
  EXPECT_TRUE(Logged("Using detected git version \"2.39.2\"")) << Lines();
  EXPECT_TRUE(cfg.CORS.Enabled);
  // The comparison covers order as well as content. Port 3939 comes from HTTP.Listen and node1
  // from the environment; the server's Address follows without its trailing slash, then the
  // configured origin, also without it. "app.example.com" has no scheme, so it is left out with a
  // warning.
  EXPECT_EQ(cfg.CORS.AllowOrigins,
            (std::vector<std::string>{"http://127.0.0.1:3939", "http://127.0.1.1:3939", "http://localhost:3939",
                                      "http://node1:3939", "https://quorbit.example.com", "https://app.example.com"}));
  EXPECT_TRUE(Logged("Warning: skipping invalid CORS.AllowOrigin \"app.example.com\"")) << Lines();
  EXPECT_EQ(cfg.Authentication.Name, "LDAP");
  // No debug log is named in the file: the entry comes from Logging = true in the LDAP section.
  // The next check confirms that the region was switched on in the process and not just listed in
  // the record.
  EXPECT_EQ(cfg.Debug.Log.Values(), (std::vector<std::string>{"ldap"}));
  EXPECT_TRUE(debug::IsRegionEnabled(debug::ProductRegion::LDAP));
  // PublishersCanOwnGroups shows up in the process-wide role table, so it is checked there and not
  // in cfg.
  EXPECT_TRUE(auth::RoleHasPrivilege(authroles::AuthRole("publisher"), auth::AuthPrivilegeCreateGroups));
  // The file spells the value with a hyphen, and the record holds it with an underscore.
  EXPECT_EQ(cfg.Applications.MostPermissiveAccessType.Value(), "logged_in");
  EXPECT_EQ(cfg.Launcher.User, runAs);
  // Launcher.Group is expected to be the primary group of the RunAs account, found by looking up
  // the account and then its group id.
  auto account = util::LookupUser(runAs);
  ASSERT_TRUE(account);
  auto group = util::LookupGroupId(account->gid);
  ASSERT_TRUE(group);
  EXPECT_EQ(cfg.Launcher.Group, group->name);
  EXPECT_EQ(cfg.Metrics.User, metricsUser);
  EXPECT_EQ(cfg.Server.ServerName, project::ServerFullDisplayName);
  EXPECT_EQ(cfg.Server.CustomHeaders, (std::vector<std::string>{"X-Powered-By: Quorbit"}));
  EXPECT_EQ(cfg.Server.MinVMQuorbitVersion.String(), "0.8.3");
  // The expected value is computed with the function itself because it depends on the CPUs of the
  // machine running the test.
  const CompilationConcurrency cc = determineCompilationConcurrency();
  EXPECT_EQ(cfg.Server.CompilationConcurrency, cc.concurrency);

  // Paths, modes and owners.
  struct Dir {
    std::string path;
    mode_t mode;
    std::string owner;  // "" for the process
  };
  // Paths are relative to the temporary directory and modes are octal. The 1 at the end of 0701
  // lets other accounts pass through data without listing it, which the RunAs account needs to
  // reach its own directories below, such as data/R.
  const std::vector<Dir> dirs = {
      {"data", 0701, ""},
      {"quorbit-workspaces", 0700, ""},
      {"data/db", 0700, ""},
      {"data/metrics/rrd", 0700, metricsUser},
      {"data/apps", 0711, ""},
      {"data/reports", 0711, ""},
      {"data/overrides/variant", 0700, ""},
      {"data/R", 0700, runAs},
      {"data/kestrow", 0750, runAs},
      {"data/python-environment-locks", 0770, runAs},
      {"data/git", 0750, runAs},
      {"data/jobs", 0700, ""},
      {"mnt", 0711, ""},
      {"mnt/report", 0700, ""},
      {"mnt/job", 0700, ""},
  };
  auto me = util::CurrentUser();
  ASSERT_TRUE(me);
  for (const Dir& d : dirs) {
    SCOPED_TRACE(d.path);
    struct stat st{};
    // lstat does not follow a link, so a symbolic link in place of a directory fails the S_ISDIR
    // check.
    ASSERT_EQ(::lstat((tmp / d.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
    // fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, d.mode);
    // Only root can hand a directory to another account; without root the expected names are all
    // the current user, and the check would prove nothing.
    if (util::RunningAsRoot()) {
      auto owner = util::LookupUser(d.owner.empty() ? me->username : d.owner);
      ASSERT_TRUE(owner);
      EXPECT_EQ(std::to_string(st.st_uid), owner->uid);
    }
  }
  EXPECT_TRUE(Logged("Creating data directory: " + tmp / "data")) << Lines();
  EXPECT_EQ(cfg.Database.Dir, tmp / "data/db");
  EXPECT_EQ(cfg.SQLite.DbPath(), tmp / "data/db/quorbit.db");
  EXPECT_EQ(cfg.SQLite.InstrumentationDbPath(), tmp / "data/db/quorbit-instrumentation.db");
  EXPECT_EQ(cfg.Server.RLibraryDir(), tmp / "data/R");
  EXPECT_EQ(cfg.Mount.JobDir(), tmp / "mnt/job");
  EXPECT_EQ(cfg.Server.AccessLog, tmp / "logs/access.log");
  EXPECT_EQ(cfg.Server.AuditLog, tmp / "logs/audit.log");
  EXPECT_EQ(cfg.Applications.Pandoc2Dir, tmp / "pandoc/2.9");
  // The on-premises edition opens a key source and creates its file under the database directory;
  // CloudEdition expects neither.
  ASSERT_NE(run.KeySource(), nullptr);
  const std::string key = tmp / "data/db/secret.key";
  EXPECT_EQ(util::ModeOf(key), 0600);
  if (util::RunningAsRoot()) {
    struct stat st{};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Under root the key stays with the process's account, unlike the directories given to RunAs.
    EXPECT_EQ(st.st_uid, 0u);
  }

  // What the administrator reads.
  for (const std::string& line : {
           // These lines follow from the settings above: Lifetime = 3d is 72h0m0s, over the 24
           // hours the warning recommends, while Inactivity = 0 counts as not configured and
           // ScheduleConcurrency = 0 switches scheduled reports off.
           std::string("Execution of scheduled reports is disabled because Applications.ScheduleConcurrency is set "
                       "to zero"),
           std::string("Server.MinVMQuorbitVersion resolved to 0.8.3"),
           util::Sprintf("Identified %d CPUs; configuring Server.CompilationConcurrency: %d", cc.cpus, cc.concurrency),
           std::string("Warning: The period currently allowed by Authentication.Lifetime of 72h0m0s is considered too "
                       "long. For increased security, you should reduce this to 24 hours or less."),
           std::string("Warning: Authentication.Inactivity is not configured.  For increased security, the "
                       "recommended value is 8h0m0s or less."),
       }) {
    EXPECT_TRUE(Logged(line)) << line << "\n--- logged:\n" << Lines();
  }
  // SameSite = Lax is an accepted value, so no logged line may mention the setting.
  for (const auto& l : log->Lines()) EXPECT_EQ(l.find("Server.SameSite"), std::string::npos) << l;

  // The resolved record is what the server installs; HashAPIKey then uses its cost.
  cfg.Authentication.APIKeyBcryptCost = 4;
  // A copy is installed, so cfg and the installed record are separate objects. Cost 4 is the
  // lowest bcrypt accepts, which keeps the hash quick to compute.
  SetConfig(std::make_shared<Configuration>(cfg));
  auto hash = store::HashAPIKey("an-api-key");
  // The configuration is removed before the result is asserted, so that a failure cannot leave it
  // installed for later tests.
  SetConfig(nullptr);
  ASSERT_TRUE(hash) << hash.error().Message();
  // The bcrypt text starts after eight leading characters, and its header carries the cost in two
  // digits. "$2a$04$" shows that the installed value was read; the fallback of 10 would give
  // "$2a$10$".
  EXPECT_EQ(hash->substr(8, 7), "$2a$04$");
}

// Resolves a file that the on-premises edition would refuse, since an empty RunAs and a
// MaxAppImageSize of 0 are both errors in FileErrors, and checks that the disk is left untouched.
TEST_F(ResolveEndToEndTest, CloudEdition) {
  cloud = true;
  // SQLite.Dir refers to this variable, so it has to stay set until Resolve has returned. The
  // expected path shows that it was expanded.
  setenv("VMQ_E2E_DIR", tmp.path().c_str(), 1);
  Configuration& cfg = LoadFile(At(
      "[Server]\n"
      "DataDir = @/data\n"
      "[Applications]\n"
      "RunAs =\n"
      "MaxAppImageSize = 0\n"
      "Pandoc1Dir = @/pandoc/1.19\n"
      "Pandoc2Dir = @/pandoc/2.9\n"
      "Pandoc211Dir = @/pandoc/2.11\n"
      "[Authentication]\n"
      "Name =\n"
      "[SQLite]\n"
      "Dir = $VMQ_E2E_DIR/sqlite\n"
      "Name = tenant\n",
      tmp.path()));
  ResolveResult r = run.Resolve(ctx);
  unsetenv("VMQ_E2E_DIR");
  ASSERT_TRUE(r.status) << r.status.error().Message() << "\n" << Lines();
  ASSERT_TRUE(r.background.has_value());
  r.background->Wait();

  auto me = util::CurrentUser();
  ASSERT_TRUE(me);
  // With RunAs left empty, this edition falls back to the account of the process, and Metrics.User
  // ends up with the same name.
  EXPECT_EQ(cfg.Applications.RunAs, me->username);
  EXPECT_TRUE(Logged("Using username: " + me->username)) << Lines();
  EXPECT_EQ(cfg.Metrics.User, me->username);
  EXPECT_EQ(cfg.Authentication.Name, "");  // on-premises step
  EXPECT_EQ(cfg.Server.CompilationConcurrency, 0);
  EXPECT_EQ(cfg.SQLite.Dir, tmp / "sqlite");
  // The file is Dir joined with Name and ".db", so "tenant" gives sqlite/tenant.db. Only the path
  // is worked out; the directory is not created.
  EXPECT_EQ(cfg.SQLite.databaseFile_, tmp / "sqlite/tenant.db");
  EXPECT_EQ(run.KeySource(), nullptr);
  // Nothing on disk: no data directories, no key file.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "sqlite"));
}

// The cloud edition checks the tenant database's name before anything else of SQLite.
TEST_F(ResolveEndToEndTest, CloudEditionNeedsTheSQLiteName) {
  cloud = true;
  LoadFile(At(
      "[Applications]\n"
      "RunAs =\n"
      "Pandoc1Dir = @/pandoc/1.19\n"
      "Pandoc2Dir = @/pandoc/2.9\n"
      "Pandoc211Dir = @/pandoc/2.11\n"
      "[SQLite]\n"
      "Dir = @/sqlite\n"
      "Name =\n",
      tmp.path()));
  ResolveResult r = run.Resolve(ctx);
  // Resolution may stop before the repairs are started, so the wait depends on there being any.
  if (r.background) r.background->Wait();
  ASSERT_FALSE(r.status) << Lines();
  EXPECT_EQ(r.status.error().Message(), "The SQLite database name must be defined.");
  EXPECT_FALSE(std::filesystem::exists(tmp / "sqlite"));
}

// Every resolution error a configuration file can cause, with the text the administrator reads.
TEST_F(ResolveEndToEndTest, FileErrors) {
  // The JSON line gives the last-but-one case an audit log whose format is not CSV. Without it
  // there would be no existing file to disagree with AuditLogFormat = CSV.
  tmp.File("logs/audit.log", 0600, "{\"event\":\"login\"}\n");
  struct Case {
    std::string text;  // after BaseText(); "@" is the temporary directory
    std::string error;
  };
  // Each text breaks one rule on top of a base that otherwise resolves. Numeric cases sit just
  // outside the allowed range: -1 and 5 for a score from 0 to 4, and 1000000001 for a size limit
  // of 1gb.
  const std::vector<Case> cases = {
      {"[Authorization]\nContentCredentialsUseDN = true\n",
       "Authorization.ContentCredentialsUseDN requires LDAP authentication"},
      {"[Authorization]\nUserRoleMapping = true\nUserRoleGroupMapping = true\n",
       "Authorization.UserRoleMapping and Authorization.UserRoleGroupMapping cannot be both enabled"},
      {"[Applications]\nScheduleConcurrency = -2\n", "Applications.ScheduleConcurrency cannot be less-than zero"},
      {"[Applications]\nMaxAppImageSize = 0\n", "Applications.MaxImageSize cannot be 0"},
      {"[Applications]\nMaxAppImageSize = 1000000001\n", "Applications.MaxImageSize cannot be larger than 1gb"},
      {"[Applications]\nRunAs = root\n", "The Applications.RunAs property cannot reference an administrative user."},
      {"[Applications]\nRunAs = vmq-nobody-here\n",
       "Cannot verify the Applications.RunAs user 'vmq-nobody-here': user: unknown user vmq-nobody-here"},
      {"[Applications]\nRunAs =\n", "The Applications.RunAs property must be defined."},
      {"[PAM]\nForwardPassword = true\n",
       "PAM.ForwardPassword can only be enabled if Applications.RunAsCurrentUser is also enabled."},
      {"[Server]\nMinVMQuorbitVersion = 0.9.0\nMaxVMQuorbitVersion = 0.8.9\n",
       "Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion"},
      {"[Authentication]\nProvider = proxy\n[ProxyAuth]\nUniqueIdHeader = X-Id\nUsernameHeader =\n",
       "one of ProxyAuth.UsernameHeader or ProxyAuth.EmailHeader must be configured when Proxy.UniqueIDHeader is "
       "configured"},
      {"[Authentication]\nProvider = proxy\n[ProxyAuth]\nUsernameHeader =\n",
       "ProxyAuth.UsernameHeader is required when Proxy.UniqueIDHeader is not configured"},
      {"[Authentication]\nProvider = proxy\n[ProxyAuth]\nGroupsHeaderSeparator = |\n",
       "ProxyAuth.GroupsHeaderSeparator requires ProxyAuth.GroupsHeader to be configured"},
      {"[Authentication]\nProvider = proxy\n[ProxyAuth]\nGroupsHeader = X-Groups\n[Authorization]\nUserGroups = false\n",
       "Authorization.UserGroups is required when ProxyAuth.GroupsHeader is set"},
      {"[Authentication]\nProvider = proxy\n[ProxyAuth]\nGroupsAutoProvision = true\n",
       "ProxyAuth.GroupsHeader is required when ProxyAuth.GroupsAutoProvision is enabled"},
      {"[Applications]\nForcePandocVersion = 2.x\n", "Applications.ForcePandocVersion must be a version string"},
      {"[Applications]\nMinimumPandoc2RNotedownVersion = latest\n",
       "Applications.MinimumPandoc2RNotedownVersion must be a version string"},
      {"[Applications]\nMinimumPandoc211RNotedownVersion = 2.5.0.1\n",
       "Applications.MinimumPandoc211RNotedownVersion must be a version string"},
      {"[Applications]\nPandoc1Dir = @/pandoc/1.18\n",
       "Applications.Pandoc1Dir must exist: stat @/pandoc/1.18: no such file or directory"},
      {"[Metrics]\nUser = vmq-nobody-here\n",
       "Cannot verify the Metrics.User user 'vmq-nobody-here': user: unknown user vmq-nobody-here"},
      {"[Applications]\nMostPermissiveAccessType = all\nAdminMostPermissiveAccessType = acl\n",
       "Applications.AdminMostPermissiveAccessType cannot be more restrictive than "
       "Applications.MostPermissiveAccessType"},
      {"[Scheduler]\nMinProcessesLimit = 10\nMaxProcessesLimit = 5\n",
       "Scheduler..MinProcessesLimit cannot be greater than Scheduler..MaxProcessesLimit"},
      {"[Scheduler \"Vivra\"]\nMaxProcesses = 5\n", "Unrecognized app mode: 'Vivra'"},
      {"[Server]\nDataDir =\n", "The data directory must be defined."},
      {"[Server]\nTempDir = @/tmp\n", "The file '@/tmp' (resolved to @/tmp) does not exist."},
      {"[Server]\nDocsDir =\n", "The docs directory must be defined."},
      {"[Mount]\nBaseDir =\n", "The base bind mount directory must be defined."},
      {"[Database]\nProvider = Postgres\n",
       "Must supply Postgres.URL property when selecting Postgres as your Database.Provider"},
      {"[SQLite]\nName =\n", "The SQLite database name must be defined."},
      {"[OAuth2]\nClientSecretFile = @/oauth2.secret\n",
       "The file '@/oauth2.secret' (resolved to @/oauth2.secret) does not exist."},
      {"[Password]\nMinimumScore = 5\n", "Password.MinimumScore must be between 0 and 4."},
      {"[Password]\nMinimumScore = -1\n", "Password.MinimumScore must be between 0 and 4."},
      {"[Server]\nAuditLogFormat = CSV\nAuditLog =\n",
       "Writing to an audit log file has been requested but no file name was specified."},
      {"[Server]\nAuditLogFormat = CSV\n", "Audit file already exists in a format that is not CSV."},
      {"[Authentication]\nProvider = saml\n[SAML]\nIdPAttributeProfileGroups = false\n",
       "SAML.IdPAttributeProfile must be specified when SAML.IdPAttributeProfileGroups is false."},
  };
  // LoadFile renews the run and the logger for each case, but the temporary directory is shared,
  // so directories made by earlier cases remain. Cases that need a missing path, such as @/tmp or
  // @/pandoc/1.18, rely on no other case creating it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadFile(BaseText() + At(c.text, tmp.path()));
    ResolveResult r = run.Resolve(ctx);
    // Repairs left from this case must end before the next LoadFile replaces the run and its
    // logger.
    if (r.background) r.background->Wait();
    // A case that resolves unexpectedly ends the whole test here, because the next line needs an
    // error to read.
    ASSERT_FALSE(r.status) << Lines();
    // Expected messages may contain "@" as well, so they are expanded with the same directory as
    // the text.
    EXPECT_EQ(r.status.error().Message(), At(c.error, tmp.path()));
  }
}

}  // namespace
}  // namespace vmq::config
