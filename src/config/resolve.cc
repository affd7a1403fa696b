#include "config/resolve.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

#include "auth/accesstypes/access_type.h"
#include "auth/authroles/auth_role.h"
#include "auth/privilege.h"
#include "config/cors.h"
#include "config/data_dirs.h"
#include "config/git.h"
#include "config/global.h"
#include "config/resolve_steps.h"
#include "config/scheduler.h"
#include "debug/region.h"
#include "debug/stack.h"
#include "project/project.h"
#include "store/api_key.h"
#include "util/ascii.h"
#include "util/crypt/key_source.h"
#include "util/files.h"
#include "util/http_header.h"
#include "util/request_sanitizer.h"
#include "util/users.h"
#include "util/version.h"

namespace vmq::config {
namespace {

using namespace std::chrono_literals;

bool isCloud() { return project::CloudEdition; }

// joinPath joins like a path join: the result is cleaned; an empty element adds nothing.
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name.empty() ? std::string() : project::CleanPath(name);
  if (name.empty()) return project::CleanPath(dir);
  return project::CleanPath(dir + "/" + name);
}

std::string defaultAuthName(const std::string& provider) {
  if (provider == "pam") return "PAM";
  if (provider == "ldap") return "LDAP";
  if (provider == "saml") return "SAML";
  if (provider == "proxy") return "Proxy";
  if (provider == "oauth2") return "OAuth2";
  if (provider == "password") return "Velmora Quorbit";
  return provider;
}

// The run-as account steps of step 13, for a configured Applications.RunAs.
util::Status resolveRunAs(Configuration& cfg) {
  const std::string& runAs = cfg.Applications.RunAs;
  if (runAs == "root") return util::Fail("The Applications.RunAs property cannot reference an administrative user.");
  auto user = util::LookupUser(runAs);
  if (!user) return util::Fail("Cannot verify the Applications.RunAs user '%s': %s", runAs, user.error());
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

util::Status resolvePandocSettings(Configuration& cfg) {
  struct VersionSetting {
    const std::string* value;
    const char* error;
  };
  const VersionSetting versions[] = {
      {&cfg.Applications.ForcePandocVersion, "Applications.ForcePandocVersion must be a version string"},
      {&cfg.Applications.MinimumPandoc2RNotedownVersion,
       "Applications.MinimumPandoc2RNotedownVersion must be a version string"},
      {&cfg.Applications.MinimumPandoc211RNotedownVersion,
       "Applications.MinimumPandoc211RNotedownVersion must be a version string"},
  };
  for (const VersionSetting& v : versions) {
    if (!v.value->empty() && !isVersionString(*v.value)) return util::Fail(util::Error(v.error));
  }
  struct DirSetting {
    std::string* value;
    const char* name;
    const char* installed;
  };
  const DirSetting dirs[] = {
      {&cfg.Applications.Pandoc1Dir, "Applications.Pandoc1Dir", "ext/pandoc/1.19"},
      {&cfg.Applications.Pandoc2Dir, "Applications.Pandoc2Dir", "ext/pandoc/2.9"},
      {&cfg.Applications.Pandoc211Dir, "Applications.Pandoc211Dir", "ext/pandoc/2.11"},
  };
  for (const DirSetting& d : dirs) {
    if (d.value->empty()) {
      *d.value = project::Path(d.installed);
    } else if (auto st = util::Stat(*d.value); !st) {
      return util::Fail("%s must exist: %s", d.name, st.error());
    }
  }
  return {};
}

util::Status resolveMetricsUser(Configuration& cfg) {
  if (!cfg.Metrics.User.empty()) {
    if (auto user = util::LookupUser(cfg.Metrics.User); !user) {
      return util::Fail("Cannot verify the Metrics.User user '%s': %s", cfg.Metrics.User, user.error());
    }
  } else {
    cfg.Metrics.User = cfg.Applications.RunAs;
  }
  if (cfg.Metrics.DatabaseJobMetricsEnabled) cfg.Metrics.GenerateMetricsSecret();
  return {};
}

void resolveServerName(Configuration& cfg) {
  if (cfg.Server.ServerName.empty() || cfg.Server.ServerName == "Velmora Quorbit vX.Y.Z-NNNN") {
    cfg.Server.ServerName = project::ServerFullDisplayName;
  }
  std::vector<std::string> headers;
  for (const std::string& h : cfg.Server.CustomHeaders) {
    std::string t(util::TrimSpace(h));
    if (!t.empty()) headers.push_back(std::move(t));
  }
  cfg.Server.CustomHeaders = std::move(headers);
}

util::Status resolveAccessTypes(Configuration& cfg) {
  ApplicationsConfig& a = cfg.Applications;
  if (a.MostPermissiveAccessType.Value().empty()) {
    return util::Fail("Applications.MostPermissiveAccessType must be specified");
  }
  if (a.AdminMostPermissiveAccessType.Value().empty()) a.AdminMostPermissiveAccessType = a.MostPermissiveAccessType;
  if (!accesstypes::IsAllowed(a.AdminMostPermissiveAccessType.Value(), a.MostPermissiveAccessType.Value())) {
    return util::Fail(
        "Applications.AdminMostPermissiveAccessType cannot be more restrictive than "
        "Applications.MostPermissiveAccessType");
  }
  return {};
}

void copyInstrumentationFromPrimary(Configuration& cfg) {
  cfg.Log().Logf("Recording instrumentation into the primary PostgreSQL database");
  cfg.Postgres.InstrumentationURL = cfg.Postgres.URL;
  cfg.Postgres.InstrumentationPassword = cfg.Postgres.Password;
}

util::Status openKeySource(Configuration& cfg) {
  auto path = cfg.resolveFile(joinPath(cfg.Database.Dir, cfg.Database.SecretKeyFilename), false);
  if (!path) return util::Fail(path.error());
  if (cfg.isDryRun() && !cfg.encryptingValue_) return {};
  if (auto st = createKeyFileDirectory(cfg, *path); !st) return st;
  auto key = util::crypt::NewKeySource(*path, true);
  if (!key) return util::Fail(key.error());
  cfg.keySource_ = std::move(*key);
  return {};
}

util::Status resolveFileSettings(Configuration& cfg) {
  auto queryLog = cfg.resolveFile(cfg.Database.QueryLogFile, false);
  if (!queryLog) return util::Fail(queryLog.error());
  cfg.Database.QueryLogFile = std::move(*queryLog);
  auto secretFile = cfg.resolveFile(cfg.OAuth2.ClientSecretFile, true);
  if (!secretFile) return util::Fail(secretFile.error());
  cfg.OAuth2.ClientSecretFile = std::move(*secretFile);
  if (!cfg.Server.AccessLog.empty()) {
    auto accessLog = cfg.resolveFile(cfg.Server.AccessLog, false);
    if (!accessLog) return util::Fail(accessLog.error());
    cfg.Server.AccessLog = std::move(*accessLog);
  }
  return {};
}

// HashAPIKey reads Authentication.APIKeyBcryptCost of the installed configuration; 10 until one
// is installed.
void plugBcryptCost() {
  static std::once_flag once;
  std::call_once(once, [] {
    store::SetBcryptCostSource([] {
      auto cur = Config();
      if (!cur) return 10;
      return static_cast<int>(std::clamp<std::int64_t>(cur->Authentication.APIKeyBcryptCost, INT_MIN, INT_MAX));
    });
  });
}

}  // namespace

bool isVersionString(std::string_view text) {
  size_t i = 0;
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
    const auto& have = cfg.Debug.Log.Values();
    if (std::find(have.begin(), have.end(), region) != have.end()) continue;
    // A region name of the table; adding it cannot fail.
    (void)cfg.Debug.Log.UnmarshalText(region);
  }
}

util::Status resolveVMQuorbitSettings(Configuration& cfg) {
  const bool proxy = cfg.Authentication.Provider.Value() == "proxy";
  const std::string floorText = proxy ? "0.8.7" : "0.8.3";
  Version floor;
  (void)floor.UnmarshalText(floorText);
  Version& min = cfg.Server.MinVMQuorbitVersion;
  const Version& max = cfg.Server.MaxVMQuorbitVersion;
  if (!min.IsSet()) {
    min = floor;
  } else if (util::CompareVersions(min.Parsed(), floor.Parsed()) < 0) {
    if (proxy) {
      cfg.Log().Logf(
          "Server.MinVMQuorbitVersion is configured to a version lower than the version needed by proxy "
          "authentication. Setting Server.MinVMQuorbitVersion to '%s'",
          floorText);
    } else {
      cfg.Log().Logf(
          "Server.MinVMQuorbitVersion is configured to a version lower than the version supported by Velmora "
          "Quorbit. Setting Server.MinVMQuorbitVersion to '%s'",
          floorText);
    }
    min = floor;
  }
  if (max.IsSet() && util::CompareVersions(min.Parsed(), max.Parsed()) > 0) {
    return util::Fail("Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion");
  }
  cfg.Log().Logf("Server.MinVMQuorbitVersion resolved to %s", min.String());
  if (max.IsSet()) cfg.Log().Logf("Server.MaxVMQuorbitVersion resolved to %s", max.String());
  return {};
}

util::Status resolveProxyAuthSettings(Configuration& cfg) {
  ProxyAuthConfig& p = cfg.ProxyAuth;
  std::string* const headers[] = {&p.UniqueIdHeader, &p.UsernameHeader, &p.FirstNameHeader, &p.LastNameHeader,
                                  &p.EmailHeader,    &p.RoleHeader,     &p.GroupsHeader};
  for (std::string* h : headers) *h = util::CanonicalHeaderKey(*h);
  if (cfg.Authentication.Provider.Value() != "proxy") return {};

  if (!p.UniqueIdHeader.empty() && p.UsernameHeader.empty() && p.EmailHeader.empty()) {
    return util::Fail(
        "one of ProxyAuth.UsernameHeader or ProxyAuth.EmailHeader must be configured when Proxy.UniqueIDHeader is "
        "configured");
  }
  if (p.UniqueIdHeader.empty() && p.UsernameHeader.empty()) {
    return util::Fail("ProxyAuth.UsernameHeader is required when Proxy.UniqueIDHeader is not configured");
  }
  if (!p.GroupsHeaderSeparator.empty() && p.GroupsHeader.empty()) {
    return util::Fail("ProxyAuth.GroupsHeaderSeparator requires ProxyAuth.GroupsHeader to be configured");
  }
  if (!p.GroupsHeader.empty() && !cfg.Authorization.UserGroups) {
    return util::Fail("Authorization.UserGroups is required when ProxyAuth.GroupsHeader is set");
  }
  if (p.GroupsHeader.empty() && p.GroupsAutoProvision) {
    return util::Fail("ProxyAuth.GroupsHeader is required when ProxyAuth.GroupsAutoProvision is enabled");
  }
  std::vector<std::string> names;
  for (const std::string* h : headers) names.push_back(*h);
  util::defaultRequestSanitizer.AddHeaders(names);
  return {};
}

util::Status resolveSAMLSettings(Configuration& cfg) {
  const SAMLConfig& s = cfg.SAML;
  if (!s.IdPMetaData.empty() && (!s.IdPMetaDataURL.empty() || !s.IdPMetaDataPath.empty())) {
    cfg.Log().Logf(
        "Warning: The setting SAML.IdPMetaData has been deprecated and it can be safely removed from your "
        "configuration.");
  }
  if (s.IdPAttributeProfile.Value().empty()) {
    if (!s.IdPAttributeProfileGroups) {
      return util::Fail("SAML.IdPAttributeProfile must be specified when SAML.IdPAttributeProfileGroups is false.");
    }
    return {};
  }
  std::string names;
  auto addNameIfPresent = [&names](std::string_view name, bool set) {
    if (!set) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  addNameIfPresent("SAML.UniqueIDAttribute", !s.UniqueIDAttribute.empty());
  addNameIfPresent("SAML.NameIDFormat", !s.NameIDFormat.Value().empty());
  addNameIfPresent("SAML.UsernameAttribute", !s.UsernameAttribute.empty());
  addNameIfPresent("SAML.FirstNameAttribute", !s.FirstNameAttribute.empty());
  addNameIfPresent("SAML.LastNameAttribute", !s.LastNameAttribute.empty());
  addNameIfPresent("SAML.EmailAttribute", !s.EmailAttribute.empty());
  addNameIfPresent("SAML.GroupsAttribute", !s.GroupsAttribute.empty());
  if (!names.empty()) {
    cfg.Log().Logf("Warning: Specific SAML IdP attributes (%s) will be overridden by the specified IdP attribute profile.",
                  names);
  }
  return {};
}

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
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return util::Fail(util::SysError("read " + path, err));
    }
    if (n == 0) {
      ::close(fd);
      return util::Fail("EOF");
    }
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t lf = chunk.find('\n');
    std::string_view line = chunk.substr(0, lf);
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
  if (requested == "none") return {};
  if (cfg.Server.AuditLog.empty()) {
    return util::Fail("Writing to an audit log file has been requested but no file name was specified.");
  }
  auto path = cfg.resolveFile(cfg.Server.AuditLog, false);
  if (!path) return util::Fail(path.error());
  cfg.Server.AuditLog = std::move(*path);
  auto existing = determineAuditLogFileFormat(cfg.Server.AuditLog);
  if (!existing) return util::Fail(existing.error());
  if (*existing != "none" && *existing != requested) {
    return util::Fail("Audit file already exists in a format that is not %s.", requested);
  }
  return {};
}

void warnOnInsecureSessions(Configuration& cfg) {
  const std::chrono::nanoseconds lifetime = cfg.Authentication.Lifetime.Value();
  const std::chrono::nanoseconds inactivity = cfg.Authentication.Inactivity.Value();
  if (lifetime > 24h) {
    cfg.Log().Logf(
        "Warning: The period currently allowed by Authentication.Lifetime of %s is considered too long. For "
        "increased security, you should reduce this to 24 hours or less.",
        util::DurationString(lifetime));
  }
  const std::chrono::nanoseconds limit = std::min<std::chrono::nanoseconds>(8h, lifetime / 3);
  if (inactivity == 0ns) {
    cfg.Log().Logf(
        "Warning: Authentication.Inactivity is not configured.  For increased security, the recommended value is %s "
        "or less.",
        util::DurationString(limit));
  } else if (inactivity > limit) {
    cfg.Log().Logf(
        "Warning: The period currently allowed by Authentication.Inactivity of %s is considered too long.  For "
        "increased security, the recommended value is %s or less.",
        util::DurationString(inactivity), util::DurationString(limit));
  }
}

std::int64_t compilationConcurrencyFor(std::int64_t cpus) { return std::clamp<std::int64_t>((cpus - 1) / 2, 1, 8); }

std::int64_t availableCPUs() {
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n;
    }
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 1;
}

CompilationConcurrency determineCompilationConcurrency() {
  const std::int64_t n = availableCPUs();
  return {compilationConcurrencyFor(n), n};
}

ResolveResult Resolve(Configuration& cfg, const util::Context& ctx) {
  const bool cloud = isCloud();
  ResolveResult out;
  auto fail = [&out](util::Error err) {
    out.status = std::unexpected(std::move(err));
    return out;
  };
  auto failed = [](const util::Status& st) { return !st.has_value(); };

  // 1, 2
  enableLoggingAuth(cfg);
  const std::vector<debug::ProductRegion> regions = cfg.Debug.Log.ProductRegions();
  debug::InitLog(regions);
  debug::InitRuntime(cfg.Debug.Stacks);

  if (!cloud) {
    // 3
    const AuthorizationConfig& az = cfg.Authorization;
    if (az.PublishersCanOwnGroups) auth::RoleGrantPrivilege(authroles::AuthRolePublisher, auth::AuthPrivilegeCreateGroups);
    if (az.PublishersCanAddUsers) auth::RoleGrantPrivilege(authroles::AuthRolePublisher, auth::AuthPrivilegeAddUsers);
    if (az.PublishersCanManageVanities) {
      auth::RoleGrantPrivilege(authroles::AuthRolePublisher, auth::AuthPrivilegeCreateVanities);
      auth::RoleGrantPrivilege(authroles::AuthRolePublisher, auth::AuthPrivilegeRemoveVanities);
    }
    // 4, 5
    const std::string& provider = cfg.Authentication.Provider.Value();
    if (provider.empty()) return fail(util::Error("Authentication.Provider was not configured"));
    if (cfg.Authentication.Name.empty()) cfg.Authentication.Name = defaultAuthName(provider);
    // 6 - 9
    if (az.ContentCredentialsUseDN && provider != "ldap") {
      return fail(util::Error("Authorization.ContentCredentialsUseDN requires LDAP authentication"));
    }
    if (az.DefaultUserRole.Value().empty()) return fail(util::Error("Authorization.DefaultUserRole cannot be empty."));
    if (az.UserRoleMapping && az.UserRoleGroupMapping) {
      return fail(util::Error(
          "Authorization.UserRoleMapping and Authorization.UserRoleGroupMapping cannot be both enabled"));
    }
    if (!az.UserRoleMapping && !az.UserRoleGroupMapping && az.UserRoleMappingRestrictive) {
      cfg.Log().Logf(
          "Warning: Authorization.UserRoleMappingRestrictive requires either Authorization.UserRoleMapping or "
          "Authorization.UserRoleGroupMapping");
    }
    // 10, 11
    if (cfg.Applications.ScheduleConcurrency < 0) {
      return fail(util::Error("Applications.ScheduleConcurrency cannot be less-than zero"));
    }
    if (cfg.Applications.ScheduleConcurrency == 0) {
      cfg.Log().Logf("Execution of scheduled reports is disabled because Applications.ScheduleConcurrency is set to zero");
    }
    // 12
    if (cfg.Applications.MaxAppImageSize < 1) return fail(util::Error("Applications.MaxImageSize cannot be 0"));
    if (cfg.Applications.MaxAppImageSize > 1000000000) {
      return fail(util::Error("Applications.MaxImageSize cannot be larger than 1gb"));
    }
  }

  // 13
  if (!cfg.Applications.RunAs.empty()) {
    if (auto st = resolveRunAs(cfg); failed(st)) return fail(st.error());
  } else if (!cloud) {
    return fail(util::Error("The Applications.RunAs property must be defined."));
  } else {
    auto me = util::CurrentUser();
    if (!me) return fail(me.error());
    cfg.Log().Logf("Using username: %s", me->username);
    cfg.Applications.RunAs = me->username;
  }

  // 14
  if (cfg.PAM.ForwardPassword && !cfg.Applications.RunAsCurrentUser) {
    return fail(
        util::Error("PAM.ForwardPassword can only be enabled if Applications.RunAsCurrentUser is also enabled."));
  }

  // 15
  if (!cloud) {
    if (auto st = resolveVMQuorbitSettings(cfg); failed(st)) return fail(st.error());
    if (auto st = resolveProxyAuthSettings(cfg); failed(st)) return fail(st.error());
  }

  // 16
  if (auto st = resolveGitSettings(cfg); failed(st)) {
    cfg.Git.Available = false;
    cfg.Log().Logf("Warning: Disabling Git support due to an error encountered while validating Git requirements: %s",
                  st.error());
  }

  // 17 - 19
  if (auto st = resolvePandocSettings(cfg); failed(st)) return fail(st.error());
  if (auto st = resolveMetricsUser(cfg); failed(st)) return fail(st.error());
  resolveServerName(cfg);

  // 20
  if (cfg.CORS.Enabled) {
    if (auto st = validateCORSSettings(cfg); failed(st)) {
      cfg.CORS.Enabled = false;
      cfg.Log().Logf("Warning: Disabling CORS due to invalid configuration: %s", st.error());
    }
  }

  // 21 - 23
  if (!cloud) {
    if (auto st = resolveAccessTypes(cfg); failed(st)) return fail(st.error());
  }
  if (auto st = resolveSchedulerSettings(cfg); failed(st)) return fail(st.error());
  if (!cfg.Applications.ViewerOnDemandReports) cfg.Applications.ViewerCustomizedReports = false;

  // 24: from here on every result carries the counter.
  out.background.emplace();
  if (!cloud) {
    if (auto st = resolveDataHierarchy(cfg, ctx, *out.background); failed(st)) return fail(st.error());
  }

  // 25
  if (cfg.Database.Provider.Value() == "Postgres") {
    if (cfg.Postgres.URL.empty()) {
      return fail(util::Error("Must supply Postgres.URL property when selecting Postgres as your Database.Provider"));
    }
    if (cfg.Metrics.Instrumentation && cfg.Postgres.InstrumentationURL.empty()) copyInstrumentationFromPrimary(cfg);
  }

  // 26 - 28
  if (cloud) {
    if (!cfg.SQLite.Dir.empty()) {
      auto dir = cfg.resolveFile(cfg.SQLite.Dir, false);
      if (!dir) return fail(dir.error());
      cfg.SQLite.Dir = std::move(*dir);
      if (cfg.SQLite.Name.empty()) return fail(util::Error("The SQLite database name must be defined."));
      cfg.SQLite.databaseFile_ = joinPath(cfg.SQLite.Dir, cfg.SQLite.Name + ".db");
    }
  } else {
    if (cfg.Database.Provider.Value() == "SQLite" && cfg.SQLite.Name.empty()) {
      return fail(util::Error("The SQLite database name must be defined."));
    }
    cfg.SQLite.databaseFile_ = joinPath(cfg.SQLite.Dir, cfg.SQLite.Name + ".db");
    cfg.SQLite.instrumentationDatabaseFile_ = joinPath(cfg.SQLite.Dir, cfg.SQLite.Name + "-instrumentation.db");
    if (auto st = openKeySource(cfg); failed(st)) return fail(st.error());
  }

  // 29 - 31
  if (auto st = resolveFileSettings(cfg); failed(st)) return fail(st.error());
  if (cfg.Password.MinimumScore < 0 || cfg.Password.MinimumScore > 4) {
    return fail(util::Error("Password.MinimumScore must be between 0 and 4."));
  }
  if (auto st = resolveAuditLogSettings(cfg); failed(st)) return fail(st.error());

  // 32
  if (!cloud && cfg.Server.CompilationConcurrency == 0) {
    const CompilationConcurrency cc = determineCompilationConcurrency();
    cfg.Server.CompilationConcurrency = cc.concurrency;
    cfg.Log().Logf("Identified %d CPUs; configuring Server.CompilationConcurrency: %d", cc.cpus, cc.concurrency);
  }

  // 33
  if (cfg.Authentication.Provider.Value() == "saml") {
    if (auto st = resolveSAMLSettings(cfg); failed(st)) return fail(st.error());
  }

  // 34, 35
  if (!cloud) {
    warnOnInsecureSessions(cfg);
    if (cfg.Server.SameSite.Value() == "None" && !cfg.HTTP.ForceSecure && !cfg.HTTPS.Permanent) {
      cfg.Log().Logf(
          "Warning: Server.SameSite option is set to 'None' for content embedding but neither HTTP.ForceSecure or "
          "HTTPS.Permanent are enabled. Browsers may mark Velmora Quorbit cookies as invalid and they will operate "
          "with legacy cookies.");
    }
    if (cfg.Server.DefaultContentListView.Value().empty()) {
      return fail(util::Error("default content list view setting must be defined"));
    }
  }

  // 36
  plugBcryptCost();
  return out;
}

}  // namespace vmq::config
