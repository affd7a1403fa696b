/*
 * Checks how a configuration record is resolved: what the steps derive, which values they refuse,
 * what they log and what they leave in effects. A fixture test changes cfg or request, runs the
 * steps through Run, which stops at the first error, or through resolveRecord with a ProblemList,
 * which goes on and collects, and then looks at cfg, effects, services and the log. That state
 * belongs to the fixture, so a test with several cases calls SetUp again between them; files
 * written under tmp outlast those calls. A few tests call a single helper without running the
 * table of steps.
 */
#include "config/resolution/resolve_steps.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "auth/privilege.h"
#include "config/resolution/data_dirs.h"
#include "config/resolution/testing.h"
#include "debug/region.h"
#include "project/project.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {
namespace {

using namespace std::chrono_literals;

// Pins what an almost untouched record turns into, so a changed default or derivation shows up
// here first. The steps fill derived values into cfg itself, which is why the checks read cfg
// rather than the result.
TEST_F(ResolveTest, DefaultsResolve) {
  ResolveResult r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  ASSERT_TRUE(r.background.has_value());
  // Repairs counted by the wait group may still be running when Run returns, so the test waits for
  // them before it looks at files below tmp.
  r.background->Wait();

  EXPECT_EQ(cfg.Authentication.Name, "Velmora Quorbit");
  EXPECT_EQ(cfg.Server.MinVMQuorbitVersion.String(), "0.8.3");
  // No metrics account is set here, so the run-as account is taken over.
  // RunAsFillsTheLauncherAccount checks the same rule with other accounts.
  EXPECT_EQ(cfg.Metrics.User, cfg.Applications.RunAs);
  EXPECT_EQ(cfg.Launcher.User, "velmora-quorbit");
  EXPECT_EQ(cfg.Server.ServerName, project::ServerFullDisplayName);
  EXPECT_EQ(cfg.Applications.Pandoc1Dir, project::Path("ext/pandoc/1.19"));
  EXPECT_EQ(cfg.Applications.Pandoc2Dir, project::Path("ext/pandoc/2.9"));
  EXPECT_EQ(cfg.Applications.Pandoc211Dir, project::Path("ext/pandoc/2.11"));
  EXPECT_EQ(cfg.Applications.AdminMostPermissiveAccessType.Value(), "all");
  EXPECT_EQ(cfg.SQLite.databaseFile_, tmp / "data/db/quorbit.db");
  EXPECT_EQ(cfg.SQLite.instrumentationDatabaseFile_, tmp / "data/db/quorbit-instrumentation.db");
  ASSERT_NE(services.KeySource(), nullptr);
  // The run has created the key file itself, readable and writable by its owner only. A wider mode
  // brings the warning tested in KeyFileReadableByOthersWarnsAtEveryStart.
  EXPECT_EQ(util::ModeOf(tmp / "data/db/secret.key"), 0600);
  EXPECT_TRUE(cfg.Metrics.GetMetricsSecret().empty());

  // The expected numbers come from the same helper, so the test holds on a machine with any number
  // of CPUs. Fixed numbers are checked in CompilationConcurrencyHonoursTheAffinityMask.
  const CompilationConcurrency cc = determineCompilationConcurrency();
  EXPECT_EQ(cfg.Server.CompilationConcurrency, cc.concurrency);
  EXPECT_TRUE(Logged(util::Sprintf("Identified %d CPUs; configuring Server.CompilationConcurrency: %d", cc.cpus,
                                   cc.concurrency)))
      << Lines();
  EXPECT_TRUE(Logged("Server.MinVMQuorbitVersion resolved to 0.8.3")) << Lines();
  EXPECT_TRUE(Logged(
      "Warning: Server.SameSite option is set to 'None' for content embedding but neither HTTP.ForceSecure or "
      "HTTPS.Permanent are enabled. Browsers may mark Velmora Quorbit cookies as invalid and they will operate with "
      "legacy cookies."))
      << Lines();
  // The defaults (24h lifetime, 8h inactivity) raise no session warning.
  for (const auto& l : log->Lines()) EXPECT_EQ(l.find("Authentication."), std::string::npos) << l;
}

// Runs the table of StepFailures, where each row breaks a fresh record in one way and gives the
// exact message that must come back. A row also picks the edition, since some steps run for one
// edition only.
TEST_F(ResolveTest, ErrorsStopResolution) {
  for (const ErrorCase& c : StepFailures()) {
    SCOPED_TRACE(c.name);
    // The test framework calls SetUp once per test, not once per row. Without this call the damage
    // done by one row would remain, and its error could hide that of the next.
    SetUp();
    request.cloud = c.cloud;
    c.change(cfg, tmp);
    ResolveResult r = Run();
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().Message(), c.error);
  }
}

// A setting points into the schema: a key of its section, or a named subsection.
bool inTheSchema(const Setting& s) {
  // A setting refers to the schema by pointer, so this is a range check on the schema's own array:
  // a pointer to a copy of a section fails even when the names agree.
  if (s.section == nullptr || s.section < Schema().data() || s.section >= Schema().data() + Schema().size()) {
    return false;
  }
  // Without a key the setting stands for a whole subsection, as Scheduler "no-such-mode" does when
  // its name is at fault. That needs a section that can have named subsections, and a name.
  if (s.key == nullptr) return s.section->named && !s.sub.empty();
  // The key must lie in the key array of this same section, not just somewhere in the schema. A
  // subsection name is allowed only where the section is named, but may be empty there:
  // Scheduler.MinProcesses belongs to the unnamed Scheduler entry.
  return s.key >= s.section->keys.data() && s.key < s.section->keys.data() + s.section->keys.size() &&
         (s.section->named || s.sub.empty());
}

// The collecting form runs every check and reports each problem with the settings at fault,
// where the server's form stops at the first error.
TEST_F(ResolveTest, CollectingFormReportsEveryIndependentProblem) {
  // Breaks settings that are judged by different steps, so that no fault hides another. It is a
  // lambda because the same damage is done twice, once for the collecting form and once for the
  // server's form.
  auto breakIt = [this] {
    cfg.HTTP.ForceSecure = true;  // no SameSite warning
    cfg.Authentication.Provider = AuthProvider();
    // Each mapping is allowed alone; the error needs both, which is why the report names both
    // settings.
    cfg.Authorization.UserRoleMapping = cfg.Authorization.UserRoleGroupMapping = true;
    cfg.Applications.ScheduleConcurrency = 0;
    cfg.Applications.MaxAppImageSize = 0;
    cfg.Applications.RunAs = "root";
    // Below the floor of 0.8.3 for a provider other than proxy. The value is raised rather than
    // refused, so this gives a warning and not an error.
    ASSERT_TRUE(cfg.Server.MinVMQuorbitVersion.UnmarshalText("0.8.1"));
    cfg.Applications.ForcePandocVersion = "two";
    cfg.Applications.Pandoc211Dir = tmp / "none";
    // The pair is wrong only in this direction: administrators limited to "acl" while everyone
    // else may use "all". BoundaryValuesPass has the reverse, which is accepted.
    cfg.Applications.MostPermissiveAccessType = AccessType::FromCanonical("all");
    cfg.Applications.AdminMostPermissiveAccessType = AccessType::FromCanonical("acl");
    // Starts from unset values, so MaxProcesses is the one value this subsection sets itself. The
    // report names it with its subsection, unlike the faults of the unnamed entry below.
    cfg.Scheduler["vivra"] = NewUnsetSchedulerConfig();
    cfg.Scheduler["vivra"].MaxProcesses = 5;
    cfg.Scheduler["no-such-mode"] = NewUnsetSchedulerConfig();
    // One value that breaks two rules: 30 is above both the default MinProcessesLimit and the
    // default MaxProcesses, so the list below has two errors for it.
    cfg.Scheduler[""].MinProcesses = 30;
    cfg.SQLite.Name.clear();
    cfg.Password.MinimumScore = 5;
    // 72h is above the 24 hours allowed and warns. The inactivity limit is then the smaller of 8h
    // and 72h / 3 = 24h, that is 8h, which the default inactivity of 8h meets, so no second
    // session warning follows.
    cfg.Authentication.Lifetime = Duration(72h);
    // A script stands in for git and prints a fixed version, so the result does not depend on the
    // git installed. Versions are compared number by number: 1.7.1 is below 1.7.12 because 1 is
    // less than 12.
    cfg.Git.Executable = tmp.File("old-git", 0755, "#!/bin/sh\necho 'git version 1.7.1'\n");
    // This credential has a user name but no host set here. The expected list has no line for it.
    cfg.GitCredential["gh"].Username = "deploy";
  };
  breakIt();
  ProblemList problems;
  // Calls resolveRecord directly because the sink is what selects the collecting form: with one,
  // Fail returns false and the steps go on to the next check.
  ResolveResult r = resolveRecord(cfg, request, services, DiskFor(request), ctx, &problems, effects);
  // The counter exists only once the data directory step has been reached, so it is tested before
  // use. Waiting keeps repairs from running on into the second half of the test.
  if (r.background) r.background->Wait();
  // Going on after an error does not make the run a success: the status keeps the first error,
  // here the missing provider, however many follow.
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Message(), "Authentication.Provider was not configured");
  // The whole list is compared, so a missing, extra or reordered problem fails the test. A line is
  // E or W, the settings at fault with the most responsible first, a colon and the message. The
  // order is that in which the steps report, so moving a step in the table means moving its line
  // here.
  EXPECT_EQ(problems.lines, (std::vector<std::string>{
      "E Authentication.Provider: Authentication.Provider was not configured",
      "E Authorization.UserRoleMapping Authorization.UserRoleGroupMapping: Authorization.UserRoleMapping and "
      "Authorization.UserRoleGroupMapping cannot be both enabled",
      "W Applications.ScheduleConcurrency: Execution of scheduled reports is disabled because "
      "Applications.ScheduleConcurrency is set to zero",
      "E Applications.MaxAppImageSize: Applications.MaxImageSize cannot be 0",
      "E Applications.RunAs Launcher.Group: The Applications.RunAs property cannot reference an administrative user.",
      "W Server.MinVMQuorbitVersion: Server.MinVMQuorbitVersion is configured to a version lower than the version "
      "supported by Velmora Quorbit. Setting Server.MinVMQuorbitVersion to '0.8.3'",
      "W Git.Executable Git.MinVersion Git.Enabled: Warning: Disabling Git support due to an error encountered "
      "while validating Git requirements: Detected git version \"1.7.1\" below minimum supported \"1.7.12\"",
      "E Applications.ForcePandocVersion: Applications.ForcePandocVersion must be a version string",
      "E Applications.Pandoc211Dir: Applications.Pandoc211Dir must exist: stat " + tmp / "none" +
          ": no such file or directory",
      "E Applications.AdminMostPermissiveAccessType Applications.MostPermissiveAccessType: "
      "Applications.AdminMostPermissiveAccessType cannot be more restrictive than "
      "Applications.MostPermissiveAccessType",
      "E Scheduler.MinProcesses Scheduler.MinProcessesLimit: Scheduler.MinProcesses cannot be greater than "
      "Scheduler.MinProcessesLimit",
      "E Scheduler.MinProcesses Scheduler.MaxProcesses: Scheduler.MinProcesses cannot be greater than "
      "Scheduler.MaxProcesses",
      "E Scheduler \"no-such-mode\": Unrecognized app mode: 'no-such-mode'",
      "E Scheduler \"vivra\".MaxProcesses Scheduler \"vivra\".MaxProcessesLimit: Scheduler \"vivra\".MaxProcesses "
      "cannot be greater than Scheduler \"vivra\".MaxProcessesLimit",
      "E SQLite.Name Database.Provider: The SQLite database name must be defined.",
      "E Password.MinimumScore: Password.MinimumScore must be between 0 and 4.",
      "W Authentication.Lifetime: Warning: The period currently allowed by Authentication.Lifetime of 72h0m0s is "
      "considered too long. For increased security, you should reduce this to 24 hours or less.",
  }));

  // The server's form stops at the first error and logs the warnings before it.
  SetUp();
  // The first run has already altered the record, for instance by raising the minimum version, so
  // the damage is done again on a fresh one.
  breakIt();
  ResolveResult server = Run();
  ASSERT_FALSE(server.status);
  EXPECT_EQ(server.status.error().Message(), "Authentication.Provider was not configured");
  // The provider error comes before the data directory step, so the counter was never made. The
  // collecting form may have one after the same error because it carried on.
  EXPECT_FALSE(server.background.has_value());
}

// Every setting a collecting resolution names points into the schema.
TEST_F(ResolveTest, CollectingFormNamesSettingsOfTheSchema) {
  // The changes are split over several records because they need different providers and because
  // some values exclude each other, such as an inactivity limit that is off in one record and too
  // long in another.
  const std::vector<std::function<void(Configuration&)>> changes = {
      [](Configuration& c) {
        c.Authorization.ContentCredentialsUseDN = true;
        c.Authorization.DefaultUserRole = DefaultAuthRole();
        c.Authorization.UserRoleMappingRestrictive = true;
        // One below 0, which is accepted as a way to switch scheduled reports off.
        c.Applications.ScheduleConcurrency = -1;
        // One above 1000000000, the largest size that BoundaryValuesPass accepts.
        c.Applications.MaxAppImageSize = 1000000001;
        c.PAM.ForwardPassword = true;
        c.Applications.MinimumPandoc2RNotedownVersion = "x";
        c.Applications.MinimumPandoc211RNotedownVersion = "y";
        c.Applications.Pandoc1Dir = "/nonexistent/p1";
        c.Applications.Pandoc2Dir = "/nonexistent/p2";
        c.Metrics.User = "vmq-no-such-user";
        c.CORS.Enabled = true;
        c.Database.Provider = DatabaseProviderType::FromCanonical("Postgres");
        c.OAuth2.ClientSecretFile = "/nonexistent/secret";
        c.Server.AuditLogFormat = AuditLogFormatType::FromCanonical("CSV");
        c.Server.AuditLog.clear();
        c.Server.DefaultContentListView = ContentListView();
        c.Authentication.Inactivity = Duration();
        c.Server.LandingDir = "/nonexistent/landing";
        // The minimum is above the 0.8.3 floor and stays 0.9.0, which is higher than the maximum
        // of 0.8.9. The problem therefore concerns the range and not the floor.
        ASSERT_TRUE(c.Server.MinVMQuorbitVersion.UnmarshalText("0.9.0"));
        ASSERT_TRUE(c.Server.MaxVMQuorbitVersion.UnmarshalText("0.8.9"));
        c.GitCredential["gh"].Host = "git.example.com";
      },
      [](Configuration& c) {
        c.Applications.MostPermissiveAccessType = AccessType();
        c.Authentication.Provider = AuthProvider::FromCanonical("saml");
        c.SAML.IdPAttributeProfileGroups = false;
        c.SAML.IdPMetaData = "/etc/idp.xml";
        c.SAML.IdPMetaDataURL = "https://idp.example.com/metadata";
        c.Applications.RunAs = "vmq-no-such-user";
      },
      [](Configuration& c) {
        c.Authentication.Provider = AuthProvider::FromCanonical("proxy");
        c.ProxyAuth.UniqueIdHeader = "X-Id";
        c.ProxyAuth.GroupsHeaderSeparator = ",";
        c.ProxyAuth.GroupsAutoProvision = true;
        // With a lifetime of 6h the inactivity limit is the smaller of 8h and 6h / 3 = 2h, so the
        // 3h set next draws a warning although it is well below 8h.
        c.Authentication.Lifetime = Duration(6h);
        c.Authentication.Inactivity = Duration(3h);
        c.Server.DataDir.clear();
      },
      [](Configuration& c) {
        c.Authentication.Provider = AuthProvider::FromCanonical("proxy");
        c.ProxyAuth.GroupsHeader = "X-Groups";
        c.Authorization.UserGroups = false;
        c.SAML.IdPAttributeProfile = SAMLIdPProfileType::FromCanonical("okta");
        c.Server.TempDir = "/nonexistent/tmp";
      },
  };
  size_t reported = 0;
  for (const auto& change : changes) {
    SetUp();
    change(cfg);
    ProblemList problems;
    ResolveResult r = resolveRecord(cfg, request, services, DiskFor(request), ctx, &problems, effects);
    if (r.background) r.background->Wait();
    reported += problems.lines.size();
    // A problem with settings has a space after its letter, as in "E Applications.RunAs: ...",
    // while one without any has the colon at index 1, as in "W: ...". Finding the first colon
    // there means that no setting was named.
    for (const std::string& line : problems.lines) EXPECT_NE(line.find(':'), 1u) << "no setting named: " << line;
    // The text of a line cannot show whether a setting really points into the schema, so the
    // collected Setting values are checked as well.
    for (const Setting& setting : problems.settings) EXPECT_TRUE(inTheSchema(setting)) << SettingName(setting);
  }
  // The loop above would also pass if nothing were reported. This lower bound makes sure that the
  // changes still cause problems; lower it only when checks are removed on purpose.
  EXPECT_GE(reported, 35u);
}

// The counterpart of the error tests: values on the last accepted side of a limit, and
// combinations that are refused only in another form. It catches a comparison that becomes strict
// by mistake.
TEST_F(ResolveTest, BoundaryValuesPass) {
  // Both ends of a range are included: a size of 1 to 1000000000 and a score of 0 to 4 pass, while
  // a size of 0 and a score of 5 are errors in CollectingFormReportsEveryIndependentProblem.
  const std::vector<std::pair<const char*, std::function<void(Configuration&)>>> cases = {
      {"image size 1gb", [](Configuration& c) { c.Applications.MaxAppImageSize = 1000000000; }},
      {"image size 1", [](Configuration& c) { c.Applications.MaxAppImageSize = 1; }},
      {"score 0", [](Configuration& c) { c.Password.MinimumScore = 0; }},
      {"score 4", [](Configuration& c) { c.Password.MinimumScore = 4; }},
      {"schedule concurrency 0", [](Configuration& c) { c.Applications.ScheduleConcurrency = 0; }},
      {"general acl, admins all",
       [](Configuration& c) {
         c.Applications.MostPermissiveAccessType = AccessType::FromCanonical("acl");
         c.Applications.AdminMostPermissiveAccessType = AccessType::FromCanonical("all");
       }},
      {"DN with LDAP",
       [](Configuration& c) {
         c.Authentication.Provider = AuthProvider::FromCanonical("ldap");
         c.Authorization.ContentCredentialsUseDN = true;
       }},
      {"forward password for the current user",
       [](Configuration& c) { c.PAM.ForwardPassword = c.Applications.RunAsCurrentUser = true; }},
      {"existing pandoc dir", [](Configuration& c) { c.Applications.Pandoc1Dir = "/"; }},
      {"metrics user", [](Configuration& c) { c.Metrics.User = "daemon"; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    change(cfg);
    ResolveResult r = Run();
    EXPECT_TRUE(r.status) << r.status.error().Message();
  }
}

// An administrators' limit that is left empty must not end up stricter than the general one, so
// with "logged_in" as the general limit it becomes "logged_in" too.
TEST_F(ResolveTest, LoggedInGeneralLimitBecomesTheAdministratorsLimit) {
  cfg.Applications.MostPermissiveAccessType = AccessType::FromCanonical("logged_in");
  cfg.Applications.AdminMostPermissiveAccessType = AccessType();
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Applications.AdminMostPermissiveAccessType.Value(), "logged_in");
}

TEST_F(ResolveTest, AuthenticationNameFollowsTheProvider) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pam", "PAM"},   {"ldap", "LDAP"},     {"saml", "SAML"},
      {"proxy", "Proxy"}, {"oauth2", "OAuth2"}, {"password", "Velmora Quorbit"},
  };
  for (const auto& [provider, name] : cases) {
    SCOPED_TRACE(provider);
    SetUp();
    cfg.Authentication.Provider = AuthProvider::FromCanonical(provider);
    // An empty name is what lets the step choose one from the provider; a name that is set would
    // be kept, as the last part of the test shows.
    cfg.Authentication.Name.clear();
    Run();  // SAML may fail later; the name is set at step 5.
    EXPECT_EQ(cfg.Authentication.Name, name);
  }
  SetUp();
  // A configured name wins over the provider's, so this text must come through unchanged.
  cfg.Authentication.Name = "Corporate sign-in";
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Authentication.Name, "Corporate sign-in");
}

// An empty launcher user and group are filled from the run-as account and its primary group, and
// the metrics user follows the same account. The second part checks that configured values are
// left alone.
TEST_F(ResolveTest, RunAsFillsTheLauncherAccount) {
  struct Case {
    std::string runAs;
    std::string group;
  };
  for (const Case& c : {Case{"nobody", ""}, Case{"daemon", ""}}) {
    SCOPED_TRACE(c.runAs);
    SetUp();
    request.ForceDryRun();  // the accounts need not be able to own the data directories
    cfg.Applications.RunAs = c.runAs;
    // Cleared so that the step has something to fill: a launcher user or group that is already set
    // is kept.
    cfg.Launcher.User.clear();
    cfg.Launcher.Group.clear();
    ASSERT_TRUE(Run().status);
    // The expected group is looked up on the machine because its name differs between systems; the
    // primary group of nobody, for one, is called nogroup on some and nobody on others.
    auto user = util::LookupUser(c.runAs);
    ASSERT_TRUE(user);
    auto group = util::LookupGroupId(user->gid);
    ASSERT_TRUE(group);
    EXPECT_EQ(cfg.Launcher.User, c.runAs);
    EXPECT_EQ(cfg.Launcher.Group, group->name);
    EXPECT_EQ(cfg.Metrics.User, c.runAs);
  }
  SetUp();
  request.ForceDryRun();
  // Neither name is derived from the run-as account, so finding both afterwards proves that the
  // step did not overwrite them.
  cfg.Launcher.User = "launcher";
  cfg.Launcher.Group = "staff";
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Launcher.User, "launcher");
  EXPECT_EQ(cfg.Launcher.Group, "staff");
}

// Each case must log its lines and still succeed, since a warning never ends resolution. Other
// lines may be logged too; only the listed ones are looked for.
TEST_F(ResolveTest, Warnings) {
  struct Case {
    const char* name;
    std::function<void(Configuration&)> change;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"restrictive mapping alone", [](Configuration& c) { c.Authorization.UserRoleMappingRestrictive = true; },
       {"Warning: Authorization.UserRoleMappingRestrictive requires either Authorization.UserRoleMapping or "
        "Authorization.UserRoleGroupMapping"}},
      {"no scheduled reports", [](Configuration& c) { c.Applications.ScheduleConcurrency = 0; },
       {"Execution of scheduled reports is disabled because Applications.ScheduleConcurrency is set to zero"}},
      {"long lifetime, no inactivity",
       [](Configuration& c) {
         // Both session warnings at once. The recommended inactivity is the smaller of 8h and 72h
         // / 3 = 24h, hence the 8h0m0s in the text although the lifetime is far longer.
         c.Authentication.Lifetime = Duration(72h);
         c.Authentication.Inactivity = Duration();
       },
       {"Warning: The period currently allowed by Authentication.Lifetime of 72h0m0s is considered too long. For "
        "increased security, you should reduce this to 24 hours or less.",
        "Warning: Authentication.Inactivity is not configured.  For increased security, the recommended value is "
        "8h0m0s or less."}},
      {"inactivity above a third of the lifetime",
       [](Configuration& c) {
         // Here a third of the lifetime is the smaller bound: 6h / 3 = 2h, so 3h is too long. In
         // the next case the lifetime stays at 24h, whose third is 8h, and 8h30m exceeds that.
         c.Authentication.Lifetime = Duration(6h);
         c.Authentication.Inactivity = Duration(3h);
       },
       {"Warning: The period currently allowed by Authentication.Inactivity of 3h0m0s is considered too long.  For "
        "increased security, the recommended value is 2h0m0s or less."}},
      {"inactivity above 8 hours",
       [](Configuration& c) { c.Authentication.Inactivity = Duration(8h + 30min); },
       {"Warning: The period currently allowed by Authentication.Inactivity of 8h30m0s is considered too long.  For "
        "increased security, the recommended value is 8h0m0s or less."}},
      {"client version below the floor",
       [](Configuration& c) { ASSERT_TRUE(c.Server.MinVMQuorbitVersion.UnmarshalText("0.8.1")); },
       {"Server.MinVMQuorbitVersion is configured to a version lower than the version supported by Velmora Quorbit. "
        "Setting Server.MinVMQuorbitVersion to '0.8.3'",
        "Server.MinVMQuorbitVersion resolved to 0.8.3"}},
      {"both client versions",
       [](Configuration& c) {
         // Logged as written, "0.9" and not "0.9.0". It is above the floor, so there is no line
         // about raising it, and below the maximum of 1.0.2.
         ASSERT_TRUE(c.Server.MinVMQuorbitVersion.UnmarshalText("0.9"));
         ASSERT_TRUE(c.Server.MaxVMQuorbitVersion.UnmarshalText("1.0.2"));
       },
       {"Server.MinVMQuorbitVersion resolved to 0.9", "Server.MaxVMQuorbitVersion resolved to 1.0.2"}},
      {"SAML metadata twice",
       [](Configuration& c) {
         // The deprecation warning is for metadata given both ways; IdPMetaData is the one of the
         // two that can be removed.
         c.Authentication.Provider = AuthProvider::FromCanonical("saml");
         c.SAML.IdPMetaData = "/etc/idp.xml";
         c.SAML.IdPMetaDataURL = "https://idp.example.com/metadata";
       },
       {"Warning: The setting SAML.IdPMetaData has been deprecated and it can be safely removed from your "
        "configuration."}},
      {"SAML profile over attributes",
       [](Configuration& c) {
         c.Authentication.Provider = AuthProvider::FromCanonical("saml");
         // A profile decides the attribute names, so those set one by one below lose their effect.
         // That is worth a warning but not an error.
         c.SAML.IdPAttributeProfile = SAMLIdPProfileType::FromCanonical("default");
         c.SAML.EmailAttribute = "mail";
         c.SAML.GroupsAttribute = "memberOf";
       },
       {"Warning: Specific SAML IdP attributes (SAML.UniqueIDAttribute, SAML.EmailAttribute, SAML.GroupsAttribute) "
        "will be overridden by the specified IdP attribute profile."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(cfg);
    ResolveResult r = Run();
    ASSERT_TRUE(r.status) << r.status.error().Message();
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n--- logged:\n" << Lines();
  }
}

TEST_F(ResolveTest, SecureCookiesSilenceTheSameSiteWarning) {
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have three different types and could not share one initializer list.
  for (auto secure : {+[](Configuration& c) { c.HTTP.ForceSecure = true; },
                      +[](Configuration& c) { c.HTTPS.Permanent = true; },
                      +[](Configuration& c) { c.Server.SameSite = SameSiteOptions::FromCanonical("Lax"); }}) {
    SetUp();
    secure(cfg);
    ASSERT_TRUE(Run().status);
    // Looks for the setting's name instead of the full text, so the test still notices the warning
    // after a change of wording.
    for (const auto& l : log->Lines()) EXPECT_EQ(l.find("Server.SameSite"), std::string::npos) << l;
  }
}

// Calls the version step on its own, so the only outcome is that of the floor and the range. With
// proxy authentication the floor is 0.8.7 instead of 0.8.3.
TEST_F(ResolveTest, ProxyClientVersionFloor) {
  struct Case {
    std::string min, max, want, error;
    bool warned;
  };
  // An unset minimum takes the floor silently; a set one that is lower is raised with a warning.
  // The last row shows the order: 0.8.5 is below the maximum of 0.8.6, but it is first raised to
  // 0.8.7, and that is above it. Comparing before raising would let the row pass.
  const std::vector<Case> cases = {
      {"", "", "0.8.7", "", false},
      {"0.8.5", "", "0.8.7", "", true},
      {"0.9.0", "", "0.9.0", "", false},
      {"0.9.0", "0.8.9", "", "Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion", false},
      {"0.8.5", "0.8.6", "", "Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min + " " + c.max);
    SetUp();
    cfg.Authentication.Provider = AuthProvider::FromCanonical("proxy");
    // An empty text is accepted and stands for a version that is not set, which is how the table
    // says that there is no minimum or no maximum.
    ASSERT_TRUE(cfg.Server.MinVMQuorbitVersion.UnmarshalText(c.min));
    ASSERT_TRUE(cfg.Server.MaxVMQuorbitVersion.UnmarshalText(c.max));
    util::Status st = resolveVMQuorbitSettings(cfg, services);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(cfg.Server.MinVMQuorbitVersion.String(), c.want);
      EXPECT_TRUE(Logged("Server.MinVMQuorbitVersion resolved to " + c.want)) << Lines();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
    }
    // Compares with the expected flag instead of asserting true, so the rows without a warning
    // also check that none was logged.
    EXPECT_EQ(Logged("Server.MinVMQuorbitVersion is configured to a version lower than the version needed by proxy "
                     "authentication. Setting Server.MinVMQuorbitVersion to '0.8.7'"),
              c.warned)
        << Lines();
  }
}

// Canonical form has a capital at the start and after each hyphen and small letters elsewhere, so
// both "x-auth-username" and "X-AUTH-EMAIL" change. A name with a space is no header name; it is
// neither altered nor refused, and is registered as it stands.
TEST_F(ResolveTest, ProxyHeaders) {
  cfg.Authentication.Provider = AuthProvider::FromCanonical("proxy");
  cfg.ProxyAuth.UsernameHeader = "x-auth-username";
  cfg.ProxyAuth.EmailHeader = "X-AUTH-EMAIL";
  cfg.ProxyAuth.RoleHeader = "x role";  // not a header name: left as it is
  cfg.ProxyAuth.GroupsHeader = "x-auth-groups";
  ResolveResult r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_EQ(cfg.ProxyAuth.UsernameHeader, "X-Auth-Username");
  EXPECT_EQ(cfg.ProxyAuth.EmailHeader, "X-Auth-Email");
  EXPECT_EQ(cfg.ProxyAuth.RoleHeader, "x role");
  EXPECT_EQ(cfg.ProxyAuth.GroupsHeader, "X-Auth-Groups");
  // For the request sanitizer, in the order of the settings; the empty ones are left out.
  EXPECT_EQ(effects.sanitizerHeaders,
            (std::vector<std::string>{"X-Auth-Username", "X-Auth-Email", "x role", "X-Auth-Groups"}));
}

// Two rules with different conditions: the names are put into canonical form whatever the provider
// is, but handed to the request sanitizer only when the provider is "proxy".
TEST_F(ResolveTest, ProxyHeadersAreOnlyRegisteredForProxyAuthentication) {
  cfg.ProxyAuth.UsernameHeader = "x-auth-username";
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.ProxyAuth.UsernameHeader, "X-Auth-Username");
  EXPECT_TRUE(effects.sanitizerHeaders.empty());
}

// With provider "proxy" the header settings are checked against each other. Each case breaks one
// rule, starting from defaults in which the user name header is set, which is why the first two
// cases clear it.
TEST_F(ResolveTest, ProxyHeaderErrors) {
  const std::vector<ErrorCase> cases = {
      {"unique id alone",
       [](Configuration& c, auto&) {
         c.ProxyAuth.UniqueIdHeader = "X-Id";
         c.ProxyAuth.UsernameHeader.clear();
       },
       "one of ProxyAuth.UsernameHeader or ProxyAuth.EmailHeader must be configured when Proxy.UniqueIDHeader is "
       "configured"},
      {"no username", [](Configuration& c, auto&) { c.ProxyAuth.UsernameHeader.clear(); },
       "ProxyAuth.UsernameHeader is required when Proxy.UniqueIDHeader is not configured"},
      {"separator alone", [](Configuration& c, auto&) { c.ProxyAuth.GroupsHeaderSeparator = ","; },
       "ProxyAuth.GroupsHeaderSeparator requires ProxyAuth.GroupsHeader to be configured"},
      {"groups without user groups",
       [](Configuration& c, auto&) {
         c.ProxyAuth.GroupsHeader = "X-Groups";
         c.Authorization.UserGroups = false;
       },
       "Authorization.UserGroups is required when ProxyAuth.GroupsHeader is set"},
      {"provisioning without groups", [](Configuration& c, auto&) { c.ProxyAuth.GroupsAutoProvision = true; },
       "ProxyAuth.GroupsHeader is required when ProxyAuth.GroupsAutoProvision is enabled"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    cfg.Authentication.Provider = AuthProvider::FromCanonical("proxy");
    c.change(cfg, tmp);
    ResolveResult r = Run();
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().Message(), c.error);
    // The names are handed over only after the checks have passed, so a refused configuration
    // leaves none behind in effects.
    EXPECT_TRUE(effects.sanitizerHeaders.empty());
  }
}

TEST(DetermineAuditLogFileFormatTest, FirstLineDecides) {
  util::TempDirForTest tmp;
  struct Case {
    const char* content;  // nullptr: no file
    std::string format, error;
  };
  // Only the first line counts, and it is trimmed first: leading blanks before "{" still mean
  // JSON, but a line feed in front makes the first line empty and the answer CSV. An empty file is
  // "none", while text without a line feed is an error, even if it starts with "{".
  const std::vector<Case> cases = {
      {nullptr, "none", ""},
      {"", "none", ""},
      {"{\"event\":1}\n", "JSON", ""},
      {"  \t{\"event\":1}\nrest", "JSON", ""},
      {"time,user,event\n", "CSV", ""},
      {"\n{\"event\":1}\n", "CSV", ""},
      {"   \n", "CSV", ""},
      {"{\"event\":1}", "", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    const std::string path = tmp / "audit.log";
    // Removes the file of the case before, so that a case with nullptr finds no file wherever it
    // stands in the table.
    std::remove(path.c_str());
    if (c.content) tmp.File("audit.log", 0600, c.content);
    auto got = determineAuditLogFileFormat(path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.format);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // A first line longer than the read buffer.
  tmp.File("long.log", 0600, std::string(10000, ' ') + "x\n{");
  // The 10000 blanks are trimmed across reads and leave "x", hence CSV. The "{" on the second line
  // must not count.
  EXPECT_EQ(determineAuditLogFileFormat(tmp / "long.log").value_or("?"), "CSV");
  tmp.File("long.log", 0600, std::string(10000, 'x'));
  // The same length without a line feed: reading on through the whole file has to end in the error
  // and not in a guess from the first part.
  EXPECT_FALSE(determineAuditLogFileFormat(tmp / "long.log"));
  tmp.Dir("dir.log");
  // A directory can be opened but not read, so this reaches the error of the read itself, and the
  // message must name the path.
  auto dir = determineAuditLogFileFormat(tmp / "dir.log");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message(), "read " + tmp / "dir.log" + ": is a directory");
}

// Appending in one format to a log kept in another would mix the two, so an existing log must
// agree with the setting. An empty log agrees with either. An unfinished first line fails with
// "EOF" even where the content looks like the requested format.
TEST_F(ResolveTest, AuditLogFormatMustMatchAnExistingLog) {
  struct Case {
    const char* content;
    const char* requested;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"a\":1}\n", "CSV", "Audit file already exists in a format that is not CSV."},
      {"a,b\n", "JSON", "Audit file already exists in a format that is not JSON."},
      {"{\"a\":1}\n", "JSON", ""},
      {"", "JSON", ""},
      {"", "CSV", ""},
      {"a,b", "CSV", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content) + " " + c.requested);
    SetUp();
    // Written anew for each case, since the file of the case before is still in tmp after SetUp.
    tmp.File("audit.log", 0600, c.content);
    cfg.Server.AuditLogFormat = AuditLogFormatType::FromCanonical(c.requested);
    ResolveResult r = Run();
    if (c.error.empty()) {
      EXPECT_TRUE(r.status) << r.status.error().Message();
    } else {
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().Message(), c.error);
    }
  }
}

// The LDAP defaults only serve as a base for subsections, so their Logging flag adds nothing as
// long as there is no subsection.
TEST(EnableLoggingAuthTest, AddsProviderRegionsOnce) {
  Configuration cfg = NewConfiguration();
  cfg.Default_LDAP.Logging = true;  // the defaults do not count
  enableLoggingAuth(cfg);
  EXPECT_TRUE(cfg.Debug.Log.Values().empty());

  cfg.LDAP["corp"] = cfg.Default_LDAP;
  cfg.LDAP["corp"].Logging = true;
  // One subsection has logging on and one has it off; a single one is enough for "ldap", and the
  // region is added once, not per subsection.
  cfg.LDAP["other"].Logging = false;
  cfg.SAML.Logging = cfg.PAM.Logging = cfg.ProxyAuth.Logging = true;
  // "pam" is already listed before the call although PAM.Logging is on too. It must keep its place
  // at the front and not appear a second time.
  ASSERT_TRUE(cfg.Debug.Log.UnmarshalText("pam"));
  enableLoggingAuth(cfg);
  // The second call must change nothing, because regions already present are skipped.
  enableLoggingAuth(cfg);
  EXPECT_EQ(cfg.Debug.Log.Values(), (std::vector<std::string>{"pam", "ldap", "proxy-auth", "saml"}));
}

TEST_F(ResolveTest, DebugRegionsAreSwitchedOn) {
  // Logging of a provider counts even though that provider is not the one in use. Its region comes
  // after the configured "gitproc", which is the order expected in effects.
  cfg.OAuth2.Logging = true;
  ASSERT_TRUE(cfg.Debug.Log.UnmarshalText("gitproc"));
  ASSERT_TRUE(Run().status);
  // Exactly these: SAML, for one, stays off.
  EXPECT_EQ(effects.debugRegions,
            (std::vector<debug::ProductRegion>{debug::ProductRegion::GitProc, debug::ProductRegion::OAuth2}));
  EXPECT_TRUE(effects.stackDump);  // Debug.Stacks is on by default
}

TEST(IsVersionStringTest, Table) {
  for (const char* yes : {"2", "2.11", "1.19.2", "2.9-1", "0", "10.20.30-40"}) EXPECT_TRUE(isVersionString(yes)) << yes;
  // The refused texts mark the edges of the rule: a fourth group, an empty group before or after a
  // dot, a dash without digits, anything but digits after the dash, blanks, and a digit outside
  // ASCII, which a check based on Unicode classes would let through.
  for (const char* no : {"", "1.2.3.4", "v2", "2.", ".2", "2-", "2-1-1", "2.x", "1.2-3.4", " 2", "2 ", "-1", "２"}) {
    EXPECT_FALSE(isVersionString(no)) << no;
  }
}

// Resolution on a thread limited to six CPUs counts those six.
TEST_F(ResolveTest, CompilationConcurrencyHonoursTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // The mask must be one the process may use, so with fewer than six CPUs the case cannot be built
  // and is skipped instead of failing.
  if (CPU_COUNT(&allowed) < 6) GTEST_SKIP() << "fewer than 6 CPUs available";
  cpu_set_t six;
  CPU_ZERO(&six);
  // Takes the first six CPUs that are allowed, not numbers 0 to 5: in a container the allowed ones
  // may start higher, and a mask without any allowed CPU is refused by the system.
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 6; cpu++) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &six);
      n++;
    }
  }
  ResolveResult r;
  // An affinity mask belongs to a thread, and 0 means the calling one. Setting it on a worker
  // leaves the test's own thread, and the tests after it, with all their CPUs. A failed ASSERT_EQ
  // in here leaves only the lambda, not the test.
  std::thread worker([&] {
    ASSERT_EQ(sched_setaffinity(0, sizeof six, &six), 0);
    r = Run();
  });
  worker.join();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_EQ(cfg.Server.CompilationConcurrency, 2);
  EXPECT_TRUE(Logged("Identified 6 CPUs; configuring Server.CompilationConcurrency: 2")) << Lines();

  SetUp();
  // A configured value is kept and the CPUs are not reported, so no "Identified" line may appear.
  cfg.Server.CompilationConcurrency = 12;
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Server.CompilationConcurrency, 12);
  for (const auto& l : log->Lines()) EXPECT_EQ(l.find("Identified"), std::string::npos) << l;
}

TEST_F(ResolveTest, DerivedValues) {
  cfg.Server.ServerName = "";
  // Each header is trimmed at both ends and dropped if nothing remains: four entries become two,
  // and the blank inside "X-One: 1" stays.
  cfg.Server.CustomHeaders = {"  X-One: 1 ", "", " \t ", "X-Two: 2"};
  // Customized reports depend on reports on demand. With the latter off, the true set on the next
  // line must be turned to false; the second half has both on and keeps it.
  cfg.Applications.ViewerOnDemandReports = false;
  cfg.Applications.ViewerCustomizedReports = true;
  cfg.Metrics.DatabaseJobMetricsEnabled = true;
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Server.ServerName, project::ServerFullDisplayName);
  EXPECT_EQ(cfg.Server.CustomHeaders, (std::vector<std::string>{"X-One: 1", "X-Two: 2"}));
  EXPECT_FALSE(cfg.Applications.ViewerCustomizedReports);
  // With the job metrics on and no secret configured, resolution provides one of 20 characters.
  // Only its length is checked; DefaultsResolve shows that the secret stays empty when the metrics
  // are off.
  EXPECT_EQ(cfg.Metrics.GetMetricsSecret().size(), 20u);

  SetUp();
  cfg.Server.ServerName = "Quorbit";
  cfg.Applications.ViewerOnDemandReports = cfg.Applications.ViewerCustomizedReports = true;
  cfg.Metrics.DatabaseJobMetricsEnabled = true;
  cfg.Metrics.DatabaseJobMetricsSecret = "fixed-secret";
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Server.ServerName, "Quorbit");
  EXPECT_TRUE(cfg.Applications.ViewerCustomizedReports);
  EXPECT_EQ(cfg.Metrics.GetMetricsSecret(), "fixed-secret");
}

// Without an instrumentation URL the instrumentation goes to the primary database, so its URL and
// password are copied. The place the password was configured in goes with it, so that messages
// still point at the setting the administrator wrote.
TEST_F(ResolveTest, PostgresInstrumentationUsesThePrimaryDatabase) {
  cfg.Database.Provider = DatabaseProviderType::FromCanonical("Postgres");
  cfg.Postgres.URL = "postgres://db.example.com/quorbit";
  cfg.Postgres.Password.SetValue("s3cret");
  cfg.Postgres.Password.Location = "Postgres.Password";
  // TakeNotice returns true once and then false. Taking it before Run puts the password in the
  // state of one already warned about, and the copy must inherit that state or the same password
  // would be warned about twice.
  ASSERT_TRUE(cfg.Postgres.Password.TakeNotice());
  ResolveResult r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_TRUE(Logged("Recording instrumentation into the primary PostgreSQL database")) << Lines();
  EXPECT_EQ(cfg.Postgres.InstrumentationURL, "postgres://db.example.com/quorbit");
  EXPECT_EQ(cfg.Postgres.InstrumentationPassword.Raw(), "s3cret");
  EXPECT_EQ(cfg.Postgres.InstrumentationPassword.Location, "Postgres.Password");
  EXPECT_FALSE(cfg.Postgres.InstrumentationPassword.TakeNotice());  // the warning was given already

  SetUp();
  cfg.Database.Provider = DatabaseProviderType::FromCanonical("Postgres");
  cfg.Postgres.URL = "postgres://db.example.com/quorbit";
  // An instrumentation URL of its own is kept, and the line about using the primary database must
  // not appear.
  cfg.Postgres.InstrumentationURL = "postgres://metrics.example.com/i";
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(cfg.Postgres.InstrumentationURL, "postgres://metrics.example.com/i");
  EXPECT_FALSE(Logged("Recording instrumentation into the primary PostgreSQL database"));
}

// Each setting widens the publisher role by certain privileges, which are collected in effects
// instead of being granted during the run. Managing vanities brings two of them, creating and
// removing.
TEST_F(ResolveTest, PublisherPrivileges) {
  cfg.Authorization.PublishersCanOwnGroups = true;
  cfg.Authorization.PublishersCanManageVanities = true;
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(effects.publisherGrants,
            (std::vector<auth::AuthPrivilege>{auth::AuthPrivilegeCreateGroups, auth::AuthPrivilegeCreateVanities,
                                              auth::AuthPrivilegeRemoveVanities}));
  SetUp();
  cfg.Authorization.PublishersCanAddUsers = true;
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(effects.publisherGrants, std::vector<auth::AuthPrivilege>{auth::AuthPrivilegeAddUsers});
  // The cloud edition widens nothing.
  SetUp();
  request.cloud = true;
  cfg.Authorization.PublishersCanAddUsers = true;
  // Left empty as in CloudEdition, where the run-as account is then the current user.
  cfg.Applications.RunAs.clear();
  ASSERT_TRUE(Run().status);
  EXPECT_TRUE(effects.publisherGrants.empty());
}

// The counter of background repairs exists from the data directory step on, whether or not
// resolution succeeds. A caller therefore has to look at it after a failure too.
TEST_F(ResolveTest, CounterFromTheDataDirectoriesOn) {
  cfg.Password.MinimumScore = 9;  // fails after step 24
  ResolveResult late = Run();
  ASSERT_FALSE(late.status);
  ASSERT_TRUE(late.background.has_value());
  // The failed run may have left repairs going, and they must end before SetUp replaces the state
  // they were started with.
  late.background->Wait();

  SetUp();
  cfg.Applications.RunAs = "root";  // fails before step 24
  ResolveResult early = Run();
  ASSERT_FALSE(early.status);
  EXPECT_FALSE(early.background.has_value());
}

// A dry run must leave no trace on the disk, so the key is neither opened nor created. Writing a
// sample file, the second case, has no use for a key either.
TEST_F(ResolveTest, DryRunOpensNoKey) {
  request.ForceDryRun();
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(services.KeySource(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp / "data/db/secret.key"));

  SetUp();
  request.generateFile = tmp / "sample.gcfg";
  ASSERT_TRUE(Run().status);
  EXPECT_EQ(services.KeySource(), nullptr);

  // Encrypting a value counts as a dry run but needs the key.
  SetUp();
  request.encryptingValue = true;
  ASSERT_TRUE(Run().status);
  EXPECT_NE(services.KeySource(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(tmp / "data/db/secret.key"));
}

// An unreadable key ends resolution with an error, and no key source is set. Replacing the file
// with a new key would make values encrypted with the old one useless.
TEST_F(ResolveTest, KeyFileErrorIsReturned) {
  tmp.File("data/db/secret.key", 0600, "not hex");
  ResolveResult r = Run();
  ASSERT_FALSE(r.status);
  EXPECT_FALSE(r.status.error().Message().empty());
  EXPECT_EQ(services.KeySource(), nullptr);
}

// A key file that other accounts can read is used, with a warning at every start (every
// resolution) that names it and no setting.
TEST_F(ResolveTest, KeyFileReadableByOthersWarnsAtEveryStart) {
  // The content is made of hex digits, so the file is accepted as a key and the mode 0644 is all
  // there is to warn about.
  const std::string key = tmp.File("data/db/secret.key", 0644, std::string(1024, 'a'));
  // A group id need not have a name, which is common in containers; getgrgid then returns null and
  // the number is expected in the message instead.
  const group* g = getgrgid(getgid());
  const std::string warning = "Warning: Other accounts can read the key file " + key + ": the group " +
                              (g ? g->gr_name : std::to_string(getgid())) +
                              " and every account can read it (mode 0644)";
  // Two runs over the same file show that the warning is neither given just once nor ended by a
  // change of the file's mode. SetUp resets the log, so each round needs its own line.
  for (int start = 0; start < 2; start++) {
    SetUp();
    ResolveResult r = Run();
    ASSERT_TRUE(r.status) << r.status.error().Message();
    EXPECT_NE(services.KeySource(), nullptr);
    EXPECT_TRUE(Logged(warning)) << Lines();
  }
  SetUp();
  // The collecting run here is for encrypting a value, which needs the key, so the key file is
  // looked at.
  request.encryptingValue = true;
  ProblemList problems;
  ResolveResult r = resolveRecord(cfg, request, services, DiskFor(request), ctx, &problems, effects);
  if (r.background) r.background->Wait();
  // The colon follows the letter directly because no setting is at fault, only a file.
  // CollectingFormNamesSettingsOfTheSchema refuses this form for the problems it provokes.
  EXPECT_NE(std::find(problems.lines.begin(), problems.lines.end(), "W: " + warning), problems.lines.end());
}

// The cloud edition skips the on-premises steps, so values refused there pass here, and the key,
// the CPU count and the client version range stay untouched. An empty run-as account becomes the
// current user.
TEST_F(ResolveTest, CloudEdition) {
  request.cloud = true;
  cfg.Applications.RunAs.clear();
  cfg.Launcher.User.clear();
  cfg.Applications.MaxAppImageSize = 0;          // on-premises check
  cfg.Server.DefaultContentListView = ContentListView();  // on-premises check
  cfg.SQLite.Dir = "$VMQ_TEST_SQLITE_DIR/sqlite";
  // The directory names this variable, which is expanded during the run, so it has to be set
  // before Run. It is removed before the first assertion, since a failed one would leave the test
  // with the variable still set.
  setenv("VMQ_TEST_SQLITE_DIR", tmp.path().c_str(), 1);
  ResolveResult r = Run();
  unsetenv("VMQ_TEST_SQLITE_DIR");
  ASSERT_TRUE(r.status) << r.status.error().Message();
  auto me = util::CurrentUser();
  ASSERT_TRUE(me);
  EXPECT_EQ(cfg.Applications.RunAs, me->username);
  EXPECT_TRUE(Logged("Using username: " + me->username)) << Lines();
  EXPECT_EQ(cfg.Launcher.User, "");  // the run-as account steps are for a configured account
  EXPECT_EQ(cfg.SQLite.Dir, tmp / "sqlite");
  EXPECT_EQ(cfg.SQLite.databaseFile_, tmp / "sqlite/quorbit.db");
  EXPECT_EQ(cfg.SQLite.instrumentationDatabaseFile_, "");
  EXPECT_EQ(services.KeySource(), nullptr);
  EXPECT_EQ(cfg.Server.CompilationConcurrency, 0);
  EXPECT_FALSE(Logged("Server.MinVMQuorbitVersion resolved to 0.8.3"));
}

TEST_F(ResolveTest, GitProblemsSwitchGitOff) {
  // A git that is too old: resolution goes on without git.
  const std::string git = tmp.File("old-git", 0755, "#!/bin/sh\necho 'git version 1.7.1'\n");
  // A git that cannot be used is not an error of the configuration: the run succeeds,
  // Git.Available turns false and a warning gives the reason.
  cfg.Git.Executable = git;
  ResolveResult r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_FALSE(cfg.Git.Available);
  EXPECT_TRUE(Logged("Warning: Disabling Git support due to an error encountered while validating Git requirements: "
                     "Detected git version \"1.7.1\" below minimum supported \"1.7.12\""))
      << Lines();

  SetUp();
  // The text after the number, as Apple's git prints it, must not disturb the reading of the
  // version. 2.30.1 is above the minimum of 1.7.12.
  cfg.Git.Executable = tmp.File("new-git", 0755, "#!/bin/sh\necho 'git version 2.30.1 (Apple Git-130)'\n");
  ASSERT_TRUE(Run().status);
  EXPECT_TRUE(cfg.Git.Available);
  for (const auto& l : log->Lines()) EXPECT_EQ(l.find("Disabling Git"), std::string::npos) << l;
}

TEST_F(ResolveTest, CORSWithoutAnyOriginIsSwitchedOff) {
  cfg.CORS.Enabled = true;
  // An origin needs a scheme, so this one is skipped with a warning. No origin is left then, and
  // CORS is switched off with a second warning while resolution goes on.
  cfg.CORS.AllowOrigins = {"app.example.com"};
  ASSERT_TRUE(Run().status);
  EXPECT_FALSE(cfg.CORS.Enabled);
  EXPECT_TRUE(Logged("Warning: skipping invalid CORS.AllowOrigin \"app.example.com\"")) << Lines();
  EXPECT_TRUE(Logged("Warning: Disabling CORS due to invalid configuration: conflict settings: all origins disabled"))
      << Lines();

  SetUp();
  cfg.CORS.Enabled = true;
  // The same host with a scheme is valid. The trailing slash is removed, because browsers send an
  // Origin header without a path and the two would otherwise not match.
  cfg.CORS.AllowOrigins = {"https://app.example.com/"};
  ASSERT_TRUE(Run().status);
  EXPECT_TRUE(cfg.CORS.Enabled);
  EXPECT_EQ(cfg.CORS.AllowOrigins, (std::vector<std::string>{"https://app.example.com"}));
}

}  // namespace
}  // namespace vmq::config
