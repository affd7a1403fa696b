/*
 * Settles a configuration record by running a table of small steps over it, each filling defaults,
 * checking settings or gathering effects for later. resolveRecord builds one Resolution, which
 * carries the record, services, disk, context and effects from step to step, and runs in table
 * order the rows that fit the request's edition. A step returns true to stop the run, and gets
 * that value from Fail: true without a sink, false with one, so that a collecting run goes on to
 * find further problems. The order matters, because later steps read what earlier ones wrote. A
 * few steps can also be run on their own through runAlone.
 */
#include "config/resolution/resolve_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "auth/accesstypes/access_type.h"
#include "auth/authroles/auth_role.h"
#include "config/resolution/cors.h"
#include "config/resolution/data_dirs.h"
#include "config/resolution/encrypted.h"
#include "config/resolution/git.h"
#include "config/resolution/scheduler.h"
#include "config/schema/setting_keys.h"
#include "config/schema/settings_defaults.h"
#include "project/project.h"
#include "util/ascii.h"
#include "util/crypt/key_source.h"
#include "util/files.h"
#include "util/http_header.h"
#include "util/path.h"
#include "util/users.h"
#include "util/version.h"

namespace vmq::config {

Resolution::Resolution(Configuration& c, const Request& q, Services& s, Disk& d, const util::Context& x,
                       ProblemSink* sink, ResolveEffects& e)
    : cfg(c), request(q), services(s), disk(d), ctx(x), effects(e), cloud(q.cloud), sink_(sink) {}

// The return value is what a step hands back as "stop here". Steps therefore write `condition &&
// r.Fail(...)`, or return true inside an `if` on it; code after such an `if` also runs in a
// collecting run with the bad value still in place and must cope with it.
bool Resolution::Fail(util::Error err, std::vector<Setting> settings, ProblemKind kind) {
  if (!sink_) {
    // Keeps the first error and its settings together: a later failure must not replace either of
    // them.
    if (status_) {
      status_ = std::unexpected(std::move(err));
      failedSettings_ = std::move(settings);
    }
    return true;
  }
  // With a sink the settings travel inside the problem, and Report sets the status from the
  // message.
  Report({.kind = kind, .severity = Severity::Error, .settings = std::move(settings), .message = err.Message()});
  return false;
}

// A warning does not touch the status and cannot stop a step. Without a sink it goes to the log as
// text alone, so the settings and the kind are dropped there.
void Resolution::Warn(std::string message, std::vector<Setting> settings, ProblemKind kind) {
  if (!sink_) {
    Log().Log(Severity::Warning, message);
    return;
  }
  Report({.kind = kind,
          .severity = Severity::Warning,
          .settings = std::move(settings),
          .message = std::move(message)});
}

// Differs from Warn in weight: the log gets it at Info level, and a sink tells it from a real
// warning by its kind, since the severity is Warning in both.
void Resolution::Notice(std::string message, std::vector<Setting> settings) {
  if (!sink_) {
    Log().Log(Severity::Info, message);
    return;
  }
  Report({.kind = ProblemKind::Notice,
          .severity = Severity::Warning,
          .settings = std::move(settings),
          .message = std::move(message)});
}

void Resolution::Report(Problem p) {
  // The first error becomes the overall status, so a collecting run that saw an error still ends
  // as failed. This has to come before the next line, which moves the problem away.
  if (p.IsError() && status_) status_ = std::unexpected(util::Error(p.message));
  if (sink_) sink_->Report(std::move(p));
}

namespace {

using namespace std::chrono_literals;
namespace S = settings;

// joinPath joins like a path join: the result is cleaned; an empty element adds nothing.
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() && name.empty()) return {};
  return util::CleanJoin(dir, name);
}

// What each step decides, in the order of the table at the end of this file.

bool debugRegions(Resolution& r) {
  // Must run before the regions are read: it adds the regions that the authentication sections'
  // Logging switches ask for to Debug.Log, and they would be absent from the effects otherwise.
  enableLoggingAuth(r.cfg);
  r.effects.debugRegions = r.cfg.Debug.Log.ProductRegions();
  r.effects.stackDump = r.cfg.Debug.Stacks;
  return false;
}

// Turns three switches into privileges, where managing vanities stands for two of them. With
// PublishersCanAddUsers and PublishersCanManageVanities on, three grants are gathered: add users,
// create vanities, remove vanities.
bool publisherPrivileges(Resolution& r) {
  const AuthorizationConfig& az = r.cfg.Authorization;
  std::vector<auth::AuthPrivilege>& grants = r.effects.publisherGrants;
  if (az.PublishersCanOwnGroups) grants.push_back(auth::AuthPrivilegeCreateGroups);
  if (az.PublishersCanAddUsers) grants.push_back(auth::AuthPrivilegeAddUsers);
  if (az.PublishersCanManageVanities) {
    grants.push_back(auth::AuthPrivilegeCreateVanities);
    grants.push_back(auth::AuthPrivilegeRemoveVanities);
  }
  return false;
}

std::string defaultAuthName(const AuthProvider& provider) {
  switch (provider.Get()) {
    case AuthProvider::kPAM: return "PAM";
    case AuthProvider::kLDAP: return "LDAP";
    case AuthProvider::kSAML: return "SAML";
    case AuthProvider::kProxy: return "Proxy";
    case AuthProvider::kOAuth2: return "OAuth2";
    case AuthProvider::kPassword: return "Velmora Quorbit";
    case AuthProvider::kUnset: break;
  }
  // Reached for an unset provider, which happens in a collecting run, where authenticationProvider
  // goes on after reporting the missing provider.
  return provider.Value();
}

bool authenticationProvider(Resolution& r) {
  const AuthProvider& provider = r.cfg.Authentication.Provider;
  if (provider == AuthProvider::kUnset &&
      r.Fail(util::Error("Authentication.Provider was not configured"), {S::Authentication::Provider})) {
    return true;
  }
  // A configured name is kept; the default depends on the provider, so this follows the check
  // above.
  if (r.cfg.Authentication.Name.empty()) r.cfg.Authentication.Name = defaultAuthName(provider);
  return false;
}

// The error names both settings because changing either one resolves the conflict.
bool contentCredentials(Resolution& r) {
  return r.cfg.Authorization.ContentCredentialsUseDN && r.cfg.Authentication.Provider != AuthProvider::kLDAP &&
         r.Fail(util::Error("Authorization.ContentCredentialsUseDN requires LDAP authentication"),
                {S::Authorization::ContentCredentialsUseDN, S::Authentication::Provider});
}

bool defaultUserRole(Resolution& r) {
  return r.cfg.Authorization.DefaultUserRole.Value().empty() &&
         r.Fail(util::Error("Authorization.DefaultUserRole cannot be empty."), {S::Authorization::DefaultUserRole});
}

// Two enabled mappings are an error, while a restrictive flag with neither mapping enabled merely
// has no effect and gets a warning. The two conditions exclude each other, so a collecting run
// reports at most one of them.
bool roleMappings(Resolution& r) {
  const AuthorizationConfig& az = r.cfg.Authorization;
  if (az.UserRoleMapping && az.UserRoleGroupMapping &&
      r.Fail(util::Error("Authorization.UserRoleMapping and Authorization.UserRoleGroupMapping cannot be both enabled"),
             {S::Authorization::UserRoleMapping, S::Authorization::UserRoleGroupMapping})) {
    return true;
  }
  if (!az.UserRoleMapping && !az.UserRoleGroupMapping && az.UserRoleMappingRestrictive) {
    r.Warn(
        "Authorization.UserRoleMappingRestrictive requires either Authorization.UserRoleMapping or "
        "Authorization.UserRoleGroupMapping",
        {S::Authorization::UserRoleMappingRestrictive});
  }
  return false;
}

bool scheduleConcurrency(Resolution& r) {
  const std::int64_t n = r.cfg.Applications.ScheduleConcurrency;
  if (n < 0 && r.Fail(util::Error("Applications.ScheduleConcurrency cannot be less-than zero"),
                      {S::Applications::ScheduleConcurrency})) {
    return true;
  }
  // Zero is a valid choice that turns scheduled reports off, hence a notice and not an error. A
  // negative value that a collecting run carried past the check above does not match here.
  if (n == 0) {
    r.Notice("Execution of scheduled reports is disabled because Applications.ScheduleConcurrency is set to zero",
             {S::Applications::ScheduleConcurrency});
  }
  return false;
}

// The messages name the setting "Applications.MaxImageSize", as the server has always written
// them; the setting at fault is MaxAppImageSize.
bool imageSize(Resolution& r) {
  // Accepted sizes run from 1 to 1000000000 inclusive. Negative values fail the first check
  // together with 0, and 1000000001 is the first value to fail the second.
  const std::int64_t size = r.cfg.Applications.MaxAppImageSize;
  if (size < 1 && r.Fail(util::Error("Applications.MaxImageSize cannot be 0"), {S::Applications::MaxAppImageSize})) {
    return true;
  }
  return size > 1000000000 &&
         r.Fail(util::Error("Applications.MaxImageSize cannot be larger than 1gb"), {S::Applications::MaxAppImageSize});
}

// The run-as account steps, for a configured Applications.RunAs.
util::Status resolveRunAs(Configuration& cfg) {
  const std::string& runAs = cfg.Applications.RunAs;
  if (runAs == "root") return util::Fail("The Applications.RunAs property cannot reference an administrative user.");
  // The account must exist on this host; its group id is also needed below to find the launcher's
  // default group.
  auto user = util::LookupUser(runAs);
  if (!user) return util::Fail("Cannot verify the Applications.RunAs user '%s': %s", runAs, user.error());
  // The launcher's user and group are defaulted separately, so a configured value of either is
  // kept. The group lookup runs only when no group is configured, which means that an account
  // whose group has no name is accepted once Launcher.Group is set.
  if (cfg.Launcher.User.empty()) cfg.Launcher.User = runAs;
  if (cfg.Launcher.Group.empty()) {
    auto group = util::LookupGroupId(user->gid);
    if (!group) {
      return util::Fail("Cannot determine the primary group name for the Applications.RunAs user '%s': %s", runAs,
                        group.error());
    }
    cfg.Launcher.Group = group->name;
  }
  return {};
}

// Three cases: a configured account is verified and passed on to the launcher settings; a missing
// one is an error on premises; in the cloud the account of the running process takes its place,
// and the launcher settings stay as they are. Has to run before metricsUser, which takes RunAs as
// its default.
bool runAsAccount(Resolution& r) {
  Configuration& cfg = r.cfg;
  if (!cfg.Applications.RunAs.empty()) {
    auto st = resolveRunAs(cfg);
    // Launcher.Group is named as well, since setting it avoids the group lookup that may have
    // failed.
    return !st && r.Fail(st.error(), {S::Applications::RunAs, S::Launcher::Group});
  }
  if (!r.cloud) {
    return r.Fail(util::Error("The Applications.RunAs property must be defined."), {S::Applications::RunAs});
  }
  auto me = util::CurrentUser();
  // The failure comes from the system's account lookup and not from a setting, so the list is
  // empty.
  if (!me) return r.Fail(me.error(), {});
  r.Log().Logf("Using username: %s", me->username);
  cfg.Applications.RunAs = me->username;
  return false;
}

bool forwardedPassword(Resolution& r) {
  return r.cfg.PAM.ForwardPassword && !r.cfg.Applications.RunAsCurrentUser &&
         r.Fail(util::Error("PAM.ForwardPassword can only be enabled if Applications.RunAsCurrentUser is also "
                            "enabled."),
                {S::PAM::ForwardPassword, S::Applications::RunAsCurrentUser});
}

// Raises the minimum client version to a floor that depends on the provider, then checks it
// against the maximum. With proxy authentication, a minimum of 0.8.5 and a maximum of 0.8.6, the
// minimum becomes 0.8.7 and the step fails; with another provider the floor is 0.8.3 and the same
// pair passes.
bool clientVersions(Resolution& r) {
  Configuration& cfg = r.cfg;
  const bool proxy = cfg.Authentication.Provider == AuthProvider::kProxy;
  const std::string floorText = proxy ? "0.8.7" : "0.8.3";
  Version floor;
  // One of two constant versions, which always parse.
  (void)floor.UnmarshalText(floorText);
  Version& min = cfg.Server.MinVMQuorbitVersion;
  const Version& max = cfg.Server.MaxVMQuorbitVersion;
  // An unset minimum takes the floor silently; only a configured value that gets overridden is
  // worth a notice.
  if (!min.IsSet()) {
    min = floor;
  } else if (util::CompareVersions(min.Parsed(), floor.Parsed()) < 0) {
    r.Notice(util::Sprintf(proxy ? "Server.MinVMQuorbitVersion is configured to a version lower than the version "
                                   "needed by proxy authentication. Setting Server.MinVMQuorbitVersion to '%s'"
                                 : "Server.MinVMQuorbitVersion is configured to a version lower than the version "
                                   "supported by Velmora Quorbit. Setting Server.MinVMQuorbitVersion to '%s'",
                           floorText),
             {S::Server::MinVMQuorbitVersion});
    min = floor;
  }
  // Compares the minimum as adjusted above, so a maximum below the floor fails even when no
  // minimum was configured.
  if (max.IsSet() && util::CompareVersions(min.Parsed(), max.Parsed()) > 0 &&
      r.Fail(util::Error("Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion"),
             {S::Server::MinVMQuorbitVersion, S::Server::MaxVMQuorbitVersion})) {
    return true;
  }
  r.Log().Logf("Server.MinVMQuorbitVersion resolved to %s", min.String());
  if (max.IsSet()) r.Log().Logf("Server.MaxVMQuorbitVersion resolved to %s", max.String());
  return false;
}

bool proxyHeaders(Resolution& r) {
  ProxyAuthConfig& p = r.cfg.ProxyAuth;
  // Pointers into the record, so that the loop below rewrites the settings themselves and the last
  // loop reads the rewritten names.
  std::string* const headers[] = {&p.UniqueIdHeader, &p.UsernameHeader, &p.FirstNameHeader, &p.LastNameHeader,
                                  &p.EmailHeader,    &p.RoleHeader,     &p.GroupsHeader};
  // Done before the provider is looked at, so the names are in canonical form whichever provider
  // is configured.
  for (std::string* h : headers) *h = util::CanonicalHeaderKey(*h);
  if (r.cfg.Authentication.Provider != AuthProvider::kProxy) return false;

  // The first two messages name "Proxy.UniqueIDHeader", as the server has always written them;
  // the setting is ProxyAuth.UniqueIdHeader.
  struct Rule {
    bool broken;
    const char* message;
    std::vector<Setting> settings;
  };
  // All conditions are evaluated while the table is built, before anything is reported. With
  // UniqueIdHeader and UsernameHeader empty, GroupsHeader set and UserGroups off, the second and
  // fourth rules are broken: a collecting run reports both, a run without a sink stops at the
  // second.
  const Rule rules[] = {
      {!p.UniqueIdHeader.empty() && p.UsernameHeader.empty() && p.EmailHeader.empty(),
       "one of ProxyAuth.UsernameHeader or ProxyAuth.EmailHeader must be configured when Proxy.UniqueIDHeader is "
       "configured",
       {S::ProxyAuth::UniqueIdHeader, S::ProxyAuth::UsernameHeader, S::ProxyAuth::EmailHeader}},
      {p.UniqueIdHeader.empty() && p.UsernameHeader.empty(),
       "ProxyAuth.UsernameHeader is required when Proxy.UniqueIDHeader is not configured",
       {S::ProxyAuth::UsernameHeader, S::Authentication::Provider}},
      {!p.GroupsHeaderSeparator.empty() && p.GroupsHeader.empty(),
       "ProxyAuth.GroupsHeaderSeparator requires ProxyAuth.GroupsHeader to be configured",
       {S::ProxyAuth::GroupsHeaderSeparator, S::ProxyAuth::GroupsHeader}},
      {!p.GroupsHeader.empty() && !r.cfg.Authorization.UserGroups,
       "Authorization.UserGroups is required when ProxyAuth.GroupsHeader is set",
       {S::Authorization::UserGroups, S::ProxyAuth::GroupsHeader}},
      {p.GroupsHeader.empty() && p.GroupsAutoProvision,
       "ProxyAuth.GroupsHeader is required when ProxyAuth.GroupsAutoProvision is enabled",
       {S::ProxyAuth::GroupsAutoProvision, S::ProxyAuth::GroupsHeader}},
  };
  bool broken = false;
  for (const Rule& rule : rules) {
    if (!rule.broken) continue;
    broken = true;
    if (r.Fail(util::Error(rule.message), rule.settings)) return true;
  }
  // Needed for the collecting form, where Fail lets the loop finish: headers of a broken proxy
  // setup are not gathered for the sanitizer.
  if (broken) return false;
  for (const std::string* h : headers) {
    // Unused headers are empty and must not reach the sanitizer's list. The names are only
    // gathered here; the process-wide sanitizer is not touched.
    if (!h->empty()) r.effects.sanitizerHeaders.push_back(*h);
  }
  return false;
}

// Git is optional, so a failed check does not fail the resolution: it switches Git off in the
// record and leaves a warning with the settings that the check itself blamed.
bool git(Resolution& r) {
  if (auto st = checkGitSettings(r.cfg, r.services); !st) {
    r.cfg.Git.Available = false;
    r.Warn(util::Sprintf("Disabling Git support due to an error encountered while validating Git requirements: %s",
                         st.error().error),
           std::move(st.error().settings));
  }
  return false;
}

bool pandoc(Resolution& r) {
  ApplicationsConfig& a = r.cfg.Applications;
  struct VersionSetting {
    const std::string* value;
    SettingKey setting;
  };
  const VersionSetting versions[] = {
      {&a.ForcePandocVersion, S::Applications::ForcePandocVersion},
      {&a.MinimumPandoc2RNotedownVersion, S::Applications::MinimumPandoc2RNotedownVersion},
      {&a.MinimumPandoc211RNotedownVersion, S::Applications::MinimumPandoc211RNotedownVersion},
  };
  for (const VersionSetting& v : versions) {
    // An empty version means that none is configured and is accepted. "2.11" passes, "v2.11" does
    // not.
    if (!v.value->empty() && !isVersionString(*v.value) &&
        r.Fail(util::Errorf("%s must be a version string", SettingName(v.setting)), {v.setting})) {
      return true;
    }
  }
  struct DirSetting {
    std::string* value;
    SettingKey setting;
    const char* installed;
  };
  const DirSetting dirs[] = {
      {&a.Pandoc1Dir, S::Applications::Pandoc1Dir, "ext/pandoc/1.19"},
      {&a.Pandoc2Dir, S::Applications::Pandoc2Dir, "ext/pandoc/2.9"},
      {&a.Pandoc211Dir, S::Applications::Pandoc211Dir, "ext/pandoc/2.11"},
  };
  // An empty directory setting gets the copy under the product's own path, which is not checked
  // here; only a directory that was configured explicitly has to exist.
  for (const DirSetting& d : dirs) {
    if (d.value->empty()) {
      *d.value = project::Path(d.installed);
    } else if (auto st = util::Stat(*d.value); !st) {
      if (r.Fail(util::Errorf("%s must exist: %s", SettingName(d.setting), st.error()), {d.setting})) return true;
    }
  }
  return false;
}

bool metricsUser(Resolution& r) {
  MetricsConfig& m = r.cfg.Metrics;
  // The default is not looked up again, as runAsAccount has already dealt with RunAs.
  if (m.User.empty()) {
    m.User = r.cfg.Applications.RunAs;
  } else if (auto user = util::LookupUser(m.User); !user) {
    // Returns in both forms, so after a failed lookup no metrics secret is generated, even in a
    // collecting run.
    return r.Fail(util::Errorf("Cannot verify the Metrics.User user '%s': %s", m.User, user.error()),
                  {S::Metrics::User});
  }
  if (m.DatabaseJobMetricsEnabled) m.GenerateMetricsSecret();
  return false;
}

bool serverName(Resolution& r) {
  ServerConfig& s = r.cfg.Server;
  // The display name token in the setting stands for the same default as an empty name.
  if (s.ServerName.empty() || s.ServerName == kDisplayNameToken) {
    s.ServerName = project::FullDisplayName(r.cloud);
  }
  // Rebuilds the list with surrounding blanks trimmed and blank entries dropped, keeping the
  // order: {" X-A: 1 ", "  "} becomes {"X-A: 1"}.
  std::vector<std::string> headers;
  for (const std::string& h : s.CustomHeaders) {
    std::string t(util::TrimSpace(h));
    if (!t.empty()) headers.push_back(std::move(t));
  }
  s.CustomHeaders = std::move(headers);
  return false;
}

// Cannot fail the resolution. A single bad origin is reported through the callback, with the
// setting it came from; when the validation as a whole fails, CORS is switched off in the record.
bool cors(Resolution& r) {
  if (!r.cfg.CORS.Enabled) return false;
  const auto skipped = [&r](const std::string& origin, SettingKey from) {
    r.Warn(util::Sprintf("skipping invalid CORS.AllowOrigin %q", origin), {from});
  };
  if (auto st = validateCORSSettings(r.cfg, skipped); !st) {
    r.cfg.CORS.Enabled = false;
    r.Warn(util::Sprintf("Disabling CORS due to invalid configuration: %s", st.error()),
           {S::CORS::AllowOrigins, S::CORS::Enabled});
  }
  return false;
}

bool accessTypes(Resolution& r) {
  ApplicationsConfig& a = r.cfg.Applications;
  const std::vector<Setting> both = {S::Applications::AdminMostPermissiveAccessType,
                                     S::Applications::MostPermissiveAccessType};
  if (a.MostPermissiveAccessType.Value().empty()) {
    // Returns in both forms, because without the general access type there is nothing to inherit
    // or compare below.
    return r.Fail(util::Error("Applications.MostPermissiveAccessType must be specified"), both);
  }
  // The administrators' type inherits the general one, so it has to be filled before the
  // comparison.
  if (a.AdminMostPermissiveAccessType.Value().empty()) a.AdminMostPermissiveAccessType = a.MostPermissiveAccessType;
  return !accesstypes::IsAllowed(a.AdminMostPermissiveAccessType.Value(), a.MostPermissiveAccessType.Value()) &&
         r.Fail(util::Error("Applications.AdminMostPermissiveAccessType cannot be more restrictive than "
                            "Applications.MostPermissiveAccessType"),
                both);
}

bool scheduler(Resolution& r) {
  // A collecting run hands over the resolution itself, so that problems are reported one by one,
  // and goes on. Otherwise the returned status holds the failure, which is passed to Fail without
  // naming a setting.
  if (r.Collecting()) {
    resolveSchedulerSettings(r.cfg, r);
    return false;
  }
  auto st = resolveSchedulerSettings(r.cfg);
  return !st && r.Fail(st.error(), {});
}

// Customized reports depend on on-demand reports, so switching the latter off takes the former
// with it, without a message.
bool viewerReports(Resolution& r) {
  if (!r.cfg.Applications.ViewerOnDemandReports) r.cfg.Applications.ViewerCustomizedReports = false;
  return false;
}

// From here on every result carries the counter, also an error.
bool backgroundWork(Resolution& r) {
  // dataDirectories dereferences this counter, so this row must stay ahead of it in the table. As
  // a step of its own for every edition, it also gives cloud results a counter, although the data
  // directories step does not run there.
  r.background.emplace();
  return false;
}

bool dataDirectories(Resolution& r) {
  auto st = makeDataHierarchy(r.cfg, r.disk, r.services, r.ctx, *r.background);
  return !st && r.Fail(std::move(st.error()));
}

bool postgres(Resolution& r) {
  Configuration& cfg = r.cfg;
  if (cfg.Database.Provider != DatabaseProviderType::kPostgres) return false;
  if (cfg.Postgres.URL.empty() &&
      r.Fail(util::Error("Must supply Postgres.URL property when selecting Postgres as your Database.Provider"),
             {S::Postgres::URL, S::Database::Provider})) {
    return true;
  }
  // The password is copied along with the URL, as the two belong together. When a separate
  // instrumentation URL is configured, its own password is left untouched.
  if (cfg.Metrics.Instrumentation && cfg.Postgres.InstrumentationURL.empty()) {
    r.Log().Logf("Recording instrumentation into the primary PostgreSQL database");
    cfg.Postgres.InstrumentationURL = cfg.Postgres.URL;
    cfg.Postgres.InstrumentationPassword = cfg.Postgres.Password;
  }
  return false;
}

// Runs for the cloud edition, where the directory is optional: without one the database path stays
// as it was. Otherwise the directory is resolved first, as the file path is built from it: /srv/t1
// with the name main gives /srv/t1/main.db.
bool tenantDatabase(Resolution& r) {
  SQLiteConfig& s = r.cfg.SQLite;
  if (s.Dir.empty()) return false;
  auto dir = r.cfg.resolveFile(s.Dir, false);
  if (!dir && r.Fail(dir.error(), {S::SQLite::Dir})) return true;
  // A collecting run can arrive here after a failed resolve; the directory then keeps its
  // configured value.
  if (dir) s.Dir = std::move(*dir);
  if (s.Name.empty() &&
      r.Fail(util::Error("The SQLite database name must be defined."), {S::SQLite::Name, S::SQLite::Dir})) {
    return true;
  }
  s.databaseFile_ = joinPath(s.Dir, s.Name + ".db");
  return false;
}

// The name is mandatory only when SQLite is the provider, but both file paths are set for any
// provider. The name main gives main.db and main-instrumentation.db in the directory as the
// earlier steps left it.
bool database(Resolution& r) {
  SQLiteConfig& s = r.cfg.SQLite;
  if (r.cfg.Database.Provider == DatabaseProviderType::kSQLite && s.Name.empty() &&
      r.Fail(util::Error("The SQLite database name must be defined."), {S::SQLite::Name, S::Database::Provider})) {
    return true;
  }
  s.databaseFile_ = joinPath(s.Dir, s.Name + ".db");
  s.instrumentationDatabaseFile_ = joinPath(s.Dir, s.Name + "-instrumentation.db");
  return false;
}

// openKeySource opens (or creates) the key file into the services, as far as the disk does;
// warning receives what the key file's protection leaves to say.
util::Status openKeySource(Resolution& r, std::string& warning) {
  const Configuration& cfg = r.cfg;
  auto path = cfg.resolveFile(joinPath(cfg.Database.Dir, cfg.Database.SecretKeyFilename), false);
  if (!path) return util::Fail(path.error());
  auto key = r.disk.OpenKey(cfg, r.Log(), *path, warning);
  if (!key) return util::Fail(key.error());
  // Success can come with no key source at all; the services then keep the one they had.
  if (*key) r.services.keySource = std::move(*key);
  return {};
}

bool keySource(Resolution& r) {
  std::string warning;
  auto st = openKeySource(r, warning);
  // The file's mode is at fault, not a setting: the warning names no setting.
  if (!warning.empty()) r.Warn(std::move(warning), {}, ProblemKind::KeyFile);
  return !st && r.Fail(st.error(), KeyFileSettings(), ProblemKind::KeyFile);
}

// Replaces each path with its resolved form by way of a table. Only the OAuth2 secret file has to
// exist already; the two logs may still be missing.
bool filePaths(Resolution& r) {
  struct PathSetting {
    std::string* value;
    SettingKey setting;
    bool mustExist;
    bool onlyWhenSet;
  };
  const PathSetting paths[] = {
      {&r.cfg.Database.QueryLogFile, S::Database::QueryLogFile, false, false},
      {&r.cfg.OAuth2.ClientSecretFile, S::OAuth2::ClientSecretFile, true, false},
      {&r.cfg.Server.AccessLog, S::Server::AccessLog, false, true},
  };
  for (const PathSetting& p : paths) {
    // An empty access log stays empty and is not resolved into a path. The other two rows go to
    // resolveFile even when empty.
    if (p.onlyWhenSet && p.value->empty()) continue;
    auto resolved = r.cfg.resolveFile(*p.value, p.mustExist);
    if (!resolved && r.Fail(resolved.error(), {p.setting})) return true;
    if (resolved) *p.value = std::move(*resolved);
  }
  return false;
}

bool passwordScore(Resolution& r) {
  const std::int64_t score = r.cfg.Password.MinimumScore;
  // Both ends are allowed: 0 and 4 pass, -1 and 5 fail.
  return (score < 0 || score > 4) &&
         r.Fail(util::Error("Password.MinimumScore must be between 0 and 4."), {S::Password::MinimumScore});
}

bool auditLog(Resolution& r) {
  auto st = resolveAuditLogSettings(r.cfg);
  // The cause may be the path or the format, so both settings are named.
  return !st && r.Fail(st.error(), {S::Server::AuditLog, S::Server::AuditLogFormat});
}

bool fillCompilationConcurrency(Resolution& r) {
  // Zero means that the server chooses from the CPUs it finds; any other value is kept.
  if (r.cfg.Server.CompilationConcurrency != 0) return false;
  const CompilationConcurrency cc = determineCompilationConcurrency();
  r.cfg.Server.CompilationConcurrency = cc.concurrency;
  r.Log().Logf("Identified %d CPUs; configuring Server.CompilationConcurrency: %d", cc.cpus, cc.concurrency);
  return false;
}

bool samlSettings(Resolution& r) {
  const SAMLConfig& s = r.cfg.SAML;
  // The deprecation is mentioned only when a URL or a path is there to take over; metadata given
  // in this setting alone draws no warning.
  if (!s.IdPMetaData.empty() && (!s.IdPMetaDataURL.empty() || !s.IdPMetaDataPath.empty())) {
    r.Warn("The setting SAML.IdPMetaData has been deprecated and it can be safely removed from your configuration.",
           {S::SAML::IdPMetaData});
  }
  // Without a profile nothing overrides the individual attributes, so the step ends here in either
  // case, and IdPAttributeProfileGroups decides whether the missing profile is an error.
  if (s.IdPAttributeProfile.Value().empty()) {
    return !s.IdPAttributeProfileGroups &&
           r.Fail(util::Error("SAML.IdPAttributeProfile must be specified when SAML.IdPAttributeProfileGroups is "
                              "false."),
                  {S::SAML::IdPAttributeProfile, S::SAML::IdPAttributeProfileGroups});
  }
  // Gathers the names of the set attributes into one list for a single warning. The separator goes
  // in front of every name but the first.
  std::string names;
  auto addNameIfPresent = [&names](SettingKey setting, bool set) {
    if (!set) return;
    if (!names.empty()) names += ", ";
    names += SettingName(setting);
  };
  addNameIfPresent(S::SAML::UniqueIDAttribute, !s.UniqueIDAttribute.empty());
  addNameIfPresent(S::SAML::NameIDFormat, !s.NameIDFormat.Value().empty());
  addNameIfPresent(S::SAML::UsernameAttribute, !s.UsernameAttribute.empty());
  addNameIfPresent(S::SAML::FirstNameAttribute, !s.FirstNameAttribute.empty());
  addNameIfPresent(S::SAML::LastNameAttribute, !s.LastNameAttribute.empty());
  addNameIfPresent(S::SAML::EmailAttribute, !s.EmailAttribute.empty());
  addNameIfPresent(S::SAML::GroupsAttribute, !s.GroupsAttribute.empty());
  if (!names.empty()) {
    r.Warn(util::Sprintf("Specific SAML IdP attributes (%s) will be overridden by the specified IdP attribute profile.",
                         names),
           {S::SAML::IdPAttributeProfile});
  }
  return false;
}

// Only adds the provider check. samlSettings stays separate so that resolveSAMLSettings can run it
// whatever the provider is.
bool saml(Resolution& r) { return r.cfg.Authentication.Provider == AuthProvider::kSAML && samlSettings(r); }

// Gives advice only: it warns about long sessions but neither fails nor changes the record.
bool sessions(Resolution& r) {
  const std::chrono::nanoseconds lifetime = r.cfg.Authentication.Lifetime.Value();
  const std::chrono::nanoseconds inactivity = r.cfg.Authentication.Inactivity.Value();
  if (lifetime > 24h) {
    r.Warn(util::Sprintf("The period currently allowed by Authentication.Lifetime of %s is considered too long. For "
                         "increased security, you should reduce this to 24 hours or less.",
                         util::DurationString(lifetime)),
           {S::Authentication::Lifetime});
  }
  // The recommended idle time is a third of the lifetime, capped at 8 hours: a lifetime of 12h
  // gives 4h, 24h gives 8h, and 48h gives 16h, cut to 8h. An inactivity equal to the limit passes,
  // so with a 12h lifetime 4h is accepted and 5h draws a warning.
  const std::chrono::nanoseconds limit = std::min<std::chrono::nanoseconds>(8h, lifetime / 3);
  if (inactivity == 0ns) {
    r.Warn(util::Sprintf("Authentication.Inactivity is not configured.  For increased security, the recommended "
                         "value is %s or less.",
                         util::DurationString(limit)),
           {S::Authentication::Inactivity, S::Authentication::Lifetime});
  } else if (inactivity > limit) {
    r.Warn(util::Sprintf("The period currently allowed by Authentication.Inactivity of %s is considered too long.  "
                         "For increased security, the recommended value is %s or less.",
                         util::DurationString(inactivity), util::DurationString(limit)),
           {S::Authentication::Inactivity, S::Authentication::Lifetime});
  }
  return false;
}

bool sameSite(Resolution& r) {
  // Either of the two HTTPS switches is enough to avoid the warning.
  if (r.cfg.Server.SameSite == SameSiteOptions::kNone && !r.cfg.HTTP.ForceSecure && !r.cfg.HTTPS.Permanent) {
    r.Warn(
        "Server.SameSite option is set to 'None' for content embedding but neither HTTP.ForceSecure or "
        "HTTPS.Permanent are enabled. Browsers may mark Velmora Quorbit cookies as invalid and they will operate "
        "with legacy cookies.",
        {S::Server::SameSite, S::HTTP::ForceSecure, S::HTTPS::Permanent});
  }
  return false;
}

bool contentListView(Resolution& r) {
  return r.cfg.Server.DefaultContentListView.Value().empty() &&
         r.Fail(util::Error("default content list view setting must be defined"), {S::Server::DefaultContentListView});
}

bool apiKeyCost(Resolution& r) {
  // Only sets a flag; the cost itself is neither read nor checked here.
  r.effects.bcryptCostFromConfig = true;
  return false;
}

// A new check is a function above and a row here, where in the order it must run.
constexpr ResolveStep kSteps[] = {
    {"debug regions", Edition::All, debugRegions},
    {"publisher privileges", Edition::OnPremises, publisherPrivileges},
    {"authentication provider", Edition::OnPremises, authenticationProvider},
    {"content credentials", Edition::OnPremises, contentCredentials},
    {"default user role", Edition::OnPremises, defaultUserRole},
    {"role mappings", Edition::OnPremises, roleMappings},
    {"schedule concurrency", Edition::OnPremises, scheduleConcurrency},
    {"image size", Edition::OnPremises, imageSize},
    {"run-as account", Edition::All, runAsAccount},
    {"forwarded password", Edition::All, forwardedPassword},
    {"client versions", Edition::OnPremises, clientVersions},
    {"proxy headers", Edition::OnPremises, proxyHeaders},
    {"git", Edition::All, git},
    {"pandoc", Edition::All, pandoc},
    {"metrics user", Edition::All, metricsUser},
    {"server name", Edition::All, serverName},
    {"CORS", Edition::All, cors},
    {"access types", Edition::OnPremises, accessTypes},
    {"scheduler", Edition::All, scheduler},
    {"viewer reports", Edition::All, viewerReports},
    {"background work", Edition::All, backgroundWork},
    {"data directories", Edition::OnPremises, dataDirectories},
    {"PostgreSQL", Edition::All, postgres},
    {"tenant database", Edition::Cloud, tenantDatabase},
    {"SQLite database", Edition::OnPremises, database},
    {"key source", Edition::OnPremises, keySource},
    {"file paths", Edition::All, filePaths},
    {"password score", Edition::All, passwordScore},
    {"audit log", Edition::All, auditLog},
    {"compilation concurrency", Edition::OnPremises, fillCompilationConcurrency},
    {"SAML", Edition::All, saml},
    {"sessions", Edition::OnPremises, sessions},
    {"SameSite", Edition::OnPremises, sameSite},
    {"content list view", Edition::OnPremises, contentListView},
    {"API key cost", Edition::All, apiKeyCost},
};

// A step run on its own, without a sink, changing nothing on disk: its first error.
util::Status runAlone(bool (*step)(Resolution&), Configuration& cfg, const Services& services,
                      ResolveEffects& effects) {
  const util::Context ctx;
  const Request request;
  // The step works on a copy, so whatever it changes in the services does not reach the caller.
  // The record and the effects are the caller's own and do change; unlike resolveRecord, this does
  // not empty the effects first.
  Services own = services;
  // With no sink, warnings and notices of the step go to the log, and the first error ends up in
  // the status.
  Resolution r(cfg, request, own, DryDisk(), ctx, nullptr, effects);
  // Without a sink the step stops at its first error, which r.Status() holds.
  (void)step(r);
  return r.Status();
}

// A cloud request thus runs "tenant database" and skips "SQLite database"; an on-premises request
// does the reverse.
bool runsIn(Edition edition, bool cloud) {
  switch (edition) {
    case Edition::All: return true;
    case Edition::OnPremises: return !cloud;
    case Edition::Cloud: return cloud;
  }
  return false;
}

}  // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const ResolveStep> ResolveSteps() { return kSteps; }

ResolveResult resolveRecord(Configuration& cfg, const Request& request, Services& services, Disk& disk,
                            const util::Context& ctx, ProblemSink* sink, ResolveEffects& effects) {
  // Leftovers of an earlier resolution must not mix with this one, since several steps append to
  // the lists.
  effects = ResolveEffects();
  Resolution r(cfg, request, services, disk, ctx, sink, effects);
  for (const ResolveStep& step : ResolveSteps()) {
    // Stopping early undoes nothing: the record keeps the changes of the steps that ran, and the
    // effects keep what they gathered. The caller must not treat either as complete unless the
    // status is good.
    if (runsIn(step.edition, r.cloud) && step.run(r)) break;
  }
  // The counter is moved out also after an error, so that the owner can wait for repairs already
  // under way.
  return {std::move(r.background), r.Status(), r.FailedSettings()};
}

util::Status resolveVMQuorbitSettings(Configuration& cfg, const Services& services) {
  ResolveEffects none;
  return runAlone(clientVersions, cfg, services, none);
}

// Takes the caller's effects, unlike the neighbouring functions, because proxyHeaders gathers the
// sanitizer headers there.
util::Status resolveProxyAuthSettings(Configuration& cfg, const Services& services, ResolveEffects& effects) {
  return runAlone(proxyHeaders, cfg, services, effects);
}

util::Status resolveSAMLSettings(Configuration& cfg, const Services& services) {
  ResolveEffects none;
  // Calls samlSettings and not saml, so the checks run even when the provider is not SAML.
  return runAlone(samlSettings, cfg, services, none);
}

void warnOnInsecureSessions(Configuration& cfg, const Services& services) {
  ResolveEffects none;
  // Only the warnings are wanted here; the same step reports its errors during resolution.
  (void)runAlone(sessions, cfg, services, none);
}

bool isVersionString(std::string_view text) {
  size_t i = 0;
  // Moves past a run of digits and reports whether there was at least one, which is what rejects
  // empty groups.
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
    return i > start;
  };
  if (!digits()) return false;
  for (int groups = 1; groups < 3 && i < text.size() && text[i] == '.'; groups++) {
    i++;
    if (!digits()) return false;
  }
  if (i < text.size() && text[i] == '-') {
    i++;
    if (!digits()) return false;
  }
  return i == text.size();
}

void enableLoggingAuth(Configuration& cfg) {
  bool ldap = false;
  // There can be several LDAP sections but there is one "ldap" region, so logging in any section
  // switches it on.
  for (const auto& [name, section] : cfg.LDAP) ldap = ldap || section.Logging;
  const std::pair<bool, const char*> pairs[] = {
      {ldap, "ldap"},
      {cfg.ProxyAuth.Logging, "proxy-auth"},
      {cfg.PAM.Logging, "pam"},
      {cfg.OAuth2.Logging, "oauth2"},
      {cfg.SAML.Logging, "saml"},
  };
  for (const auto& [on, region] : pairs) {
    if (!on) continue;
    // Looked up anew in each round, as the call below may change the list. A region that is
    // already listed is skipped, so running this twice adds no duplicates.
    const auto& have = cfg.Debug.Log.Values();
    if (std::find(have.begin(), have.end(), region) != have.end()) continue;
    // A region name of the table; adding it cannot fail.
    (void)cfg.Debug.Log.UnmarshalText(region);
  }
}

// Tells the format from the first line: a first non-blank character of '{' means JSON, anything
// else CSV, also a blank line. So a line starting with `{"user"` gives "JSON" and `time,user`
// gives "CSV". A missing or empty file gives "none", which fits any requested format.
util::Result<std::string> determineAuditLogFileFormat(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string("none");
    return util::Fail(util::SysError("stat " + path, errno));
  }
  if (st.st_size == 0) return std::string("none");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::Fail(util::SysError("open " + path, errno));
  // Only the first non-blank character of the first line matters; the rest of the line is
  // read to find its end but not kept.
  char first = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything; it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return util::Fail(util::SysError("read " + path, err));
    }
    // The end of the file came before any line feed. This is an error even if a first character
    // was already found, so a verdict needs one complete line.
    if (n == 0) {
      ::close(fd);
      return util::Fail("EOF");
    }
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t lf = chunk.find('\n');
    // Without a line feed, lf is npos and the line is the whole chunk; the loop then reads on.
    std::string_view line = chunk.substr(0, lf);
    // Zero means not found yet, so leading blanks may span several chunks, and later chunks do not
    // replace the character once it is found.
    if (first == 0) {
      size_t b = line.find_first_not_of(" \t\v\f\r");
      if (b != std::string_view::npos) first = line[b];
    }
    if (lf != std::string_view::npos) break;
  }
  ::close(fd);
  return std::string(first == '{' ? "JSON" : "CSV");
}

util::Status resolveAuditLogSettings(Configuration& cfg) {
  const std::string& requested = cfg.Server.AuditLogFormat.Value();
  // With the format "none" nothing is written, so the file name is neither required nor resolved.
  if (requested == "none") return {};
  if (cfg.Server.AuditLog.empty()) {
    return util::Fail("Writing to an audit log file has been requested but no file name was specified.");
  }
  auto path = cfg.resolveFile(cfg.Server.AuditLog, false);
  if (!path) return util::Fail(path.error());
  // The resolved path must be in place before the format is probed, so that the file examined is
  // the one the record names.
  cfg.Server.AuditLog = std::move(*path);
  auto existing = determineAuditLogFileFormat(cfg.Server.AuditLog);
  if (!existing) return util::Fail(existing.error());
  // Keeps one file from holding two formats: if "JSON" is requested and the existing file starts
  // with a CSV line, the step fails. A missing or empty file is accepted.
  if (*existing != "none" && *existing != requested) {
    return util::Fail("Audit file already exists in a format that is not %s.", requested);
  }
  return {};
}

}  // namespace vmq::config
