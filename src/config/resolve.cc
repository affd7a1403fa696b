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

using Settings = std::vector<std::string>;

// Checks carries one resolution's outcome. Without a sink the first error is the result and
// ends resolution (Fail returns true), and warnings go to the record's logger. With a sink every
// error and warning is reported there with the settings at fault, and resolution goes on (Fail
// returns false); the result is then the first error reported.
class Checks final : public ProblemSink {
 public:
  Checks(Configuration& cfg, ProblemSink* sink) : cfg_(cfg), sink_(sink) {}

  bool Collecting() const { return sink_ != nullptr; }

  bool Fail(util::Error err, Settings settings) {
    if (!sink_) {
      if (status_) status_ = std::unexpected(std::move(err));
      return true;
    }
    Report({.warning = false, .settings = std::move(settings), .message = err.Message()});
    return false;
  }

  void Warn(std::string message, Settings settings) {
    if (!sink_) {
      cfg_.Log().Line(message);
      return;
    }
    Report({.warning = true, .settings = std::move(settings), .message = std::move(message)});
  }

  void Report(ResolveProblem p) override {
    if (!p.warning && status_) status_ = std::unexpected(util::Error(p.message));
    if (sink_) sink_->Report(std::move(p));
  }

  const util::Status& Status() const { return status_; }

 private:
  Configuration& cfg_;
  ProblemSink* sink_;
  util::Status status_;
};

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

bool resolvePandocSettings(Configuration& cfg, Checks& c) {
  struct VersionSetting {
    const std::string* value;
    const char* name;
  };
  const VersionSetting versions[] = {
      {&cfg.Applications.ForcePandocVersion, "Applications.ForcePandocVersion"},
      {&cfg.Applications.MinimumPandoc2RNotedownVersion, "Applications.MinimumPandoc2RNotedownVersion"},
      {&cfg.Applications.MinimumPandoc211RNotedownVersion, "Applications.MinimumPandoc211RNotedownVersion"},
  };
  for (const VersionSetting& v : versions) {
    if (!v.value->empty() && !isVersionString(*v.value) &&
        c.Fail(util::Errorf("%s must be a version string", v.name), {v.name})) {
      return true;
    }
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
      if (c.Fail(util::Errorf("%s must exist: %s", d.name, st.error()), {d.name})) return true;
    }
  }
  return false;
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

bool resolveFileSettings(Configuration& cfg, Checks& c) {
  auto queryLog = cfg.resolveFile(cfg.Database.QueryLogFile, false);
  if (!queryLog && c.Fail(queryLog.error(), {"Database.QueryLogFile"})) return true;
  if (queryLog) cfg.Database.QueryLogFile = std::move(*queryLog);
  auto secretFile = cfg.resolveFile(cfg.OAuth2.ClientSecretFile, true);
  if (!secretFile && c.Fail(secretFile.error(), {"OAuth2.ClientSecretFile"})) return true;
  if (secretFile) cfg.OAuth2.ClientSecretFile = std::move(*secretFile);
  if (!cfg.Server.AccessLog.empty()) {
    auto accessLog = cfg.resolveFile(cfg.Server.AccessLog, false);
    if (!accessLog && c.Fail(accessLog.error(), {"Server.AccessLog"})) return true;
    if (accessLog) cfg.Server.AccessLog = std::move(*accessLog);
  }
  return false;
}

// The settings a failure of the data directory hierarchy is about, told by its message (the
// hierarchy stops at its first failure; in a dry run only these can fail).
Settings dataHierarchySettings(const Configuration& cfg, const std::string& message) {
  if (message == "The data directory must be defined.") return {"Server.DataDir"};
  if (message == "The docs directory must be defined.") return {"Server.DocsDir"};
  if (message == "The base bind mount directory must be defined.") return {"Mount.BaseDir"};
  if (message.starts_with("Cannot use UserInfoEditableBy")) return {"Authorization.UserInfoEditableBy"};
  const std::pair<const char*, const std::string*> paths[] = {
      {"Server.TempDir", &cfg.Server.TempDir},
      {"Server.LandingDir", &cfg.Server.LandingDir},
      {"Server.SourcePackageDir", &cfg.Server.SourcePackageDir},
      {"Server.DataDir", &cfg.Server.DataDir},
  };
  for (const auto& [name, value] : paths) {
    if (!value->empty() && message.starts_with("The file '" + *value + "'")) return {name};
  }
  return {"Server.DataDir"};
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

// The settings a failed git check is about: a GitCredential entry, or the git program.
Settings gitSettings(const std::string& message) {
  constexpr std::string_view prefix = "Invalid GitCredential";
  if (!message.starts_with(prefix)) return {"Git.Executable", "Git.MinVersion", "Git.Enabled"};
  std::string_view rest = std::string_view(message).substr(prefix.size());
  std::string entry = "GitCredential";
  if (rest.starts_with(" '")) {
    if (size_t end = rest.find("'. "); end != std::string_view::npos) {
      entry = "GitCredential \"" + std::string(rest.substr(2, end - 2)) + "\"";
      rest.remove_prefix(end);
    }
  }
  for (const auto& [word, key] : {std::pair{"protocols", "Protocol"}, std::pair{"Host", "Host"},
                                  std::pair{"Password", "Password"}, std::pair{"Username", "Username"}}) {
    if (rest.find(word) != std::string_view::npos) return {entry + "." + key};
  }
  return {entry};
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

namespace {

bool resolveVMQuorbitSettings(Configuration& cfg, Checks& c) {
  const bool proxy = cfg.Authentication.Provider.Value() == "proxy";
  const std::string floorText = proxy ? "0.8.7" : "0.8.3";
  Version floor;
  (void)floor.UnmarshalText(floorText);
  Version& min = cfg.Server.MinVMQuorbitVersion;
  const Version& max = cfg.Server.MaxVMQuorbitVersion;
  if (!min.IsSet()) {
    min = floor;
  } else if (util::CompareVersions(min.Parsed(), floor.Parsed()) < 0) {
    // A line of the server's log; a check reports it as a warning, since the setting is
    // overridden.
    c.Warn(util::Sprintf(proxy ? "Server.MinVMQuorbitVersion is configured to a version lower than the version "
                                 "needed by proxy authentication. Setting Server.MinVMQuorbitVersion to '%s'"
                               : "Server.MinVMQuorbitVersion is configured to a version lower than the version "
                                 "supported by Velmora Quorbit. Setting Server.MinVMQuorbitVersion to '%s'",
                         floorText),
           {"Server.MinVMQuorbitVersion"});
    min = floor;
  }
  if (max.IsSet() && util::CompareVersions(min.Parsed(), max.Parsed()) > 0 &&
      c.Fail(util::Error("Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion"),
             {"Server.MinVMQuorbitVersion", "Server.MaxVMQuorbitVersion"})) {
    return true;
  }
  cfg.Log().Logf("Server.MinVMQuorbitVersion resolved to %s", min.String());
  if (max.IsSet()) cfg.Log().Logf("Server.MaxVMQuorbitVersion resolved to %s", max.String());
  return false;
}

bool resolveProxyAuthSettings(Configuration& cfg, Checks& c) {
  ProxyAuthConfig& p = cfg.ProxyAuth;
  std::string* const headers[] = {&p.UniqueIdHeader, &p.UsernameHeader, &p.FirstNameHeader, &p.LastNameHeader,
                                  &p.EmailHeader,    &p.RoleHeader,     &p.GroupsHeader};
  for (std::string* h : headers) *h = util::CanonicalHeaderKey(*h);
  if (cfg.Authentication.Provider.Value() != "proxy") return false;

  struct Rule {
    bool broken;
    const char* message;
    Settings settings;
  };
  const Rule rules[] = {
      {!p.UniqueIdHeader.empty() && p.UsernameHeader.empty() && p.EmailHeader.empty(),
       "one of ProxyAuth.UsernameHeader or ProxyAuth.EmailHeader must be configured when Proxy.UniqueIDHeader is "
       "configured",
       {"ProxyAuth.UniqueIdHeader", "ProxyAuth.UsernameHeader", "ProxyAuth.EmailHeader"}},
      {p.UniqueIdHeader.empty() && p.UsernameHeader.empty(),
       "ProxyAuth.UsernameHeader is required when Proxy.UniqueIDHeader is not configured",
       {"ProxyAuth.UsernameHeader", "Authentication.Provider"}},
      {!p.GroupsHeaderSeparator.empty() && p.GroupsHeader.empty(),
       "ProxyAuth.GroupsHeaderSeparator requires ProxyAuth.GroupsHeader to be configured",
       {"ProxyAuth.GroupsHeaderSeparator", "ProxyAuth.GroupsHeader"}},
      {!p.GroupsHeader.empty() && !cfg.Authorization.UserGroups,
       "Authorization.UserGroups is required when ProxyAuth.GroupsHeader is set",
       {"Authorization.UserGroups", "ProxyAuth.GroupsHeader"}},
      {p.GroupsHeader.empty() && p.GroupsAutoProvision,
       "ProxyAuth.GroupsHeader is required when ProxyAuth.GroupsAutoProvision is enabled",
       {"ProxyAuth.GroupsAutoProvision", "ProxyAuth.GroupsHeader"}},
  };
  bool broken = false;
  for (const Rule& r : rules) {
    if (!r.broken) continue;
    broken = true;
    if (c.Fail(util::Error(r.message), r.settings)) return true;
  }
  if (broken) return false;
  std::vector<std::string> names;
  for (const std::string* h : headers) names.push_back(*h);
  util::defaultRequestSanitizer.AddHeaders(names);
  return false;
}

bool resolveSAMLSettings(Configuration& cfg, Checks& c) {
  const SAMLConfig& s = cfg.SAML;
  if (!s.IdPMetaData.empty() && (!s.IdPMetaDataURL.empty() || !s.IdPMetaDataPath.empty())) {
    c.Warn(
        "Warning: The setting SAML.IdPMetaData has been deprecated and it can be safely removed from your "
        "configuration.",
        {"SAML.IdPMetaData"});
  }
  if (s.IdPAttributeProfile.Value().empty()) {
    if (!s.IdPAttributeProfileGroups) {
      return c.Fail(
          util::Error("SAML.IdPAttributeProfile must be specified when SAML.IdPAttributeProfileGroups is false."),
          {"SAML.IdPAttributeProfile", "SAML.IdPAttributeProfileGroups"});
    }
    return false;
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
    c.Warn(util::Sprintf(
               "Warning: Specific SAML IdP attributes (%s) will be overridden by the specified IdP attribute profile.",
               names),
           {"SAML.IdPAttributeProfile"});
  }
  return false;
}

void warnOnInsecureSessions(Configuration& cfg, Checks& c) {
  const std::chrono::nanoseconds lifetime = cfg.Authentication.Lifetime.Value();
  const std::chrono::nanoseconds inactivity = cfg.Authentication.Inactivity.Value();
  if (lifetime > 24h) {
    c.Warn(util::Sprintf("Warning: The period currently allowed by Authentication.Lifetime of %s is considered too "
                         "long. For increased security, you should reduce this to 24 hours or less.",
                         util::DurationString(lifetime)),
           {"Authentication.Lifetime"});
  }
  const std::chrono::nanoseconds limit = std::min<std::chrono::nanoseconds>(8h, lifetime / 3);
  if (inactivity == 0ns) {
    c.Warn(util::Sprintf("Warning: Authentication.Inactivity is not configured.  For increased security, the "
                         "recommended value is %s or less.",
                         util::DurationString(limit)),
           {"Authentication.Inactivity", "Authentication.Lifetime"});
  } else if (inactivity > limit) {
    c.Warn(util::Sprintf("Warning: The period currently allowed by Authentication.Inactivity of %s is considered "
                         "too long.  For increased security, the recommended value is %s or less.",
                         util::DurationString(inactivity), util::DurationString(limit)),
           {"Authentication.Inactivity", "Authentication.Lifetime"});
  }
}

}  // namespace

util::Status resolveVMQuorbitSettings(Configuration& cfg) {
  Checks c(cfg, nullptr);
  resolveVMQuorbitSettings(cfg, c);
  return c.Status();
}

util::Status resolveProxyAuthSettings(Configuration& cfg) {
  Checks c(cfg, nullptr);
  resolveProxyAuthSettings(cfg, c);
  return c.Status();
}

util::Status resolveSAMLSettings(Configuration& cfg) {
  Checks c(cfg, nullptr);
  resolveSAMLSettings(cfg, c);
  return c.Status();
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
  Checks c(cfg, nullptr);
  warnOnInsecureSessions(cfg, c);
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

namespace {

ResolveResult resolveWith(Configuration& cfg, const util::Context& ctx, ProblemSink* sink) {
  const bool cloud = isCloud();
  ResolveResult out;
  Checks c(cfg, sink);
  // end gives the result when a check ends resolution; the checks below read
  // `if (broken && c.Fail(error, settings)) return end();`.
  auto end = [&out, &c] {
    out.status = c.Status();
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
    if (provider.empty() &&
        c.Fail(util::Error("Authentication.Provider was not configured"), {"Authentication.Provider"})) {
      return end();
    }
    if (cfg.Authentication.Name.empty()) cfg.Authentication.Name = defaultAuthName(provider);
    // 6 - 9
    if (az.ContentCredentialsUseDN && provider != "ldap" &&
        c.Fail(util::Error("Authorization.ContentCredentialsUseDN requires LDAP authentication"),
               {"Authorization.ContentCredentialsUseDN", "Authentication.Provider"})) {
      return end();
    }
    if (az.DefaultUserRole.Value().empty() &&
        c.Fail(util::Error("Authorization.DefaultUserRole cannot be empty."), {"Authorization.DefaultUserRole"})) {
      return end();
    }
    if (az.UserRoleMapping && az.UserRoleGroupMapping &&
        c.Fail(util::Error("Authorization.UserRoleMapping and Authorization.UserRoleGroupMapping cannot be both enabled"),
               {"Authorization.UserRoleMapping", "Authorization.UserRoleGroupMapping"})) {
      return end();
    }
    if (!az.UserRoleMapping && !az.UserRoleGroupMapping && az.UserRoleMappingRestrictive) {
      c.Warn(
          "Warning: Authorization.UserRoleMappingRestrictive requires either Authorization.UserRoleMapping or "
          "Authorization.UserRoleGroupMapping",
          {"Authorization.UserRoleMappingRestrictive"});
    }
    // 10, 11
    if (cfg.Applications.ScheduleConcurrency < 0 &&
        c.Fail(util::Error("Applications.ScheduleConcurrency cannot be less-than zero"),
               {"Applications.ScheduleConcurrency"})) {
      return end();
    }
    if (cfg.Applications.ScheduleConcurrency == 0) {
      // A line of the server's log; a check reports it as a warning.
      c.Warn("Execution of scheduled reports is disabled because Applications.ScheduleConcurrency is set to zero",
             {"Applications.ScheduleConcurrency"});
    }
    // 12
    if (cfg.Applications.MaxAppImageSize < 1 &&
        c.Fail(util::Error("Applications.MaxImageSize cannot be 0"), {"Applications.MaxAppImageSize"})) {
      return end();
    }
    if (cfg.Applications.MaxAppImageSize > 1000000000 &&
        c.Fail(util::Error("Applications.MaxImageSize cannot be larger than 1gb"), {"Applications.MaxAppImageSize"})) {
      return end();
    }
  }

  // 13
  if (!cfg.Applications.RunAs.empty()) {
    if (auto st = resolveRunAs(cfg); failed(st) && c.Fail(st.error(), {"Applications.RunAs", "Launcher.Group"})) {
      return end();
    }
  } else if (!cloud) {
    if (c.Fail(util::Error("The Applications.RunAs property must be defined."), {"Applications.RunAs"})) return end();
  } else if (auto me = util::CurrentUser(); !me) {
    if (c.Fail(me.error(), {})) return end();
  } else {
    cfg.Log().Logf("Using username: %s", me->username);
    cfg.Applications.RunAs = me->username;
  }

  // 14
  if (cfg.PAM.ForwardPassword && !cfg.Applications.RunAsCurrentUser &&
      c.Fail(util::Error("PAM.ForwardPassword can only be enabled if Applications.RunAsCurrentUser is also enabled."),
             {"PAM.ForwardPassword", "Applications.RunAsCurrentUser"})) {
    return end();
  }

  // 15
  if (!cloud) {
    if (resolveVMQuorbitSettings(cfg, c)) return end();
    if (resolveProxyAuthSettings(cfg, c)) return end();
  }

  // 16
  if (auto st = resolveGitSettings(cfg); failed(st)) {
    cfg.Git.Available = false;
    c.Warn(util::Sprintf("Warning: Disabling Git support due to an error encountered while validating Git "
                         "requirements: %s",
                         st.error()),
           gitSettings(st.error().Message()));
  }

  // 17 - 19
  if (resolvePandocSettings(cfg, c)) return end();
  if (auto st = resolveMetricsUser(cfg); failed(st) && c.Fail(st.error(), {"Metrics.User"})) return end();
  resolveServerName(cfg);

  // 20
  if (cfg.CORS.Enabled) {
    if (auto st = validateCORSSettings(cfg); failed(st)) {
      cfg.CORS.Enabled = false;
      c.Warn(util::Sprintf("Warning: Disabling CORS due to invalid configuration: %s", st.error()),
             {"CORS.AllowOrigin", "CORS.Enabled"});
    }
  }

  // 21 - 23
  if (!cloud) {
    if (auto st = resolveAccessTypes(cfg); failed(st) &&
        c.Fail(st.error(), {"Applications.AdminMostPermissiveAccessType", "Applications.MostPermissiveAccessType"})) {
      return end();
    }
  }
  if (c.Collecting()) {
    resolveSchedulerSettings(cfg, c);
  } else if (auto st = resolveSchedulerSettings(cfg); failed(st) && c.Fail(st.error(), {})) {
    return end();
  }
  if (!cfg.Applications.ViewerOnDemandReports) cfg.Applications.ViewerCustomizedReports = false;

  // 24: from here on every result carries the counter.
  out.background.emplace();
  if (!cloud) {
    if (auto st = resolveDataHierarchy(cfg, ctx, *out.background);
        failed(st) && c.Fail(st.error(), dataHierarchySettings(cfg, st.error().Message()))) {
      return end();
    }
  }

  // 25
  if (cfg.Database.Provider.Value() == "Postgres") {
    if (cfg.Postgres.URL.empty() &&
        c.Fail(util::Error("Must supply Postgres.URL property when selecting Postgres as your Database.Provider"),
               {"Postgres.URL", "Database.Provider"})) {
      return end();
    }
    if (cfg.Metrics.Instrumentation && cfg.Postgres.InstrumentationURL.empty()) copyInstrumentationFromPrimary(cfg);
  }

  // 26 - 28
  if (cloud) {
    if (!cfg.SQLite.Dir.empty()) {
      auto dir = cfg.resolveFile(cfg.SQLite.Dir, false);
      if (!dir && c.Fail(dir.error(), {"SQLite.Dir"})) return end();
      if (dir) cfg.SQLite.Dir = std::move(*dir);
      if (cfg.SQLite.Name.empty() &&
          c.Fail(util::Error("The SQLite database name must be defined."), {"SQLite.Name", "SQLite.Dir"})) {
        return end();
      }
      cfg.SQLite.databaseFile_ = joinPath(cfg.SQLite.Dir, cfg.SQLite.Name + ".db");
    }
  } else {
    if (cfg.Database.Provider.Value() == "SQLite" && cfg.SQLite.Name.empty() &&
        c.Fail(util::Error("The SQLite database name must be defined."), {"SQLite.Name", "Database.Provider"})) {
      return end();
    }
    cfg.SQLite.databaseFile_ = joinPath(cfg.SQLite.Dir, cfg.SQLite.Name + ".db");
    cfg.SQLite.instrumentationDatabaseFile_ = joinPath(cfg.SQLite.Dir, cfg.SQLite.Name + "-instrumentation.db");
    if (auto st = openKeySource(cfg);
        failed(st) && c.Fail(st.error(), {"Database.SecretKeyFilename", "Database.Dir"})) {
      return end();
    }
  }

  // 29 - 31
  if (resolveFileSettings(cfg, c)) return end();
  if ((cfg.Password.MinimumScore < 0 || cfg.Password.MinimumScore > 4) &&
      c.Fail(util::Error("Password.MinimumScore must be between 0 and 4."), {"Password.MinimumScore"})) {
    return end();
  }
  if (auto st = resolveAuditLogSettings(cfg);
      failed(st) && c.Fail(st.error(), {"Server.AuditLog", "Server.AuditLogFormat"})) {
    return end();
  }

  // 32
  if (!cloud && cfg.Server.CompilationConcurrency == 0) {
    const CompilationConcurrency cc = determineCompilationConcurrency();
    cfg.Server.CompilationConcurrency = cc.concurrency;
    cfg.Log().Logf("Identified %d CPUs; configuring Server.CompilationConcurrency: %d", cc.cpus, cc.concurrency);
  }

  // 33
  if (cfg.Authentication.Provider.Value() == "saml" && resolveSAMLSettings(cfg, c)) return end();

  // 34, 35
  if (!cloud) {
    warnOnInsecureSessions(cfg, c);
    if (cfg.Server.SameSite.Value() == "None" && !cfg.HTTP.ForceSecure && !cfg.HTTPS.Permanent) {
      c.Warn(
          "Warning: Server.SameSite option is set to 'None' for content embedding but neither HTTP.ForceSecure or "
          "HTTPS.Permanent are enabled. Browsers may mark Velmora Quorbit cookies as invalid and they will operate "
          "with legacy cookies.",
          {"Server.SameSite", "HTTP.ForceSecure", "HTTPS.Permanent"});
    }
    if (cfg.Server.DefaultContentListView.Value().empty() &&
        c.Fail(util::Error("default content list view setting must be defined"), {"Server.DefaultContentListView"})) {
      return end();
    }
  }

  // 36
  plugBcryptCost();
  return end();
}

}  // namespace

ResolveResult Resolve(Configuration& cfg, const util::Context& ctx) { return resolveWith(cfg, ctx, nullptr); }

ResolveResult Resolve(Configuration& cfg, const util::Context& ctx, ProblemSink& sink) {
  return resolveWith(cfg, ctx, &sink);
}

}  // namespace vmq::config
