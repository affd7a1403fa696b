// The steps of Resolve and their helpers, for the library's own code and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/privilege.h"
#include "config/resolution/resolve_record.h"
#include "config/schema/config.h"
#include "config/schema/problem.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "debug/region.h"
#include "util/context.h"
#include "util/error.h"
#include "util/wait_group.h"

namespace vmq::config {

// Resolution is one run of the steps over a record, for a request, with its services, changing
// the disk only through disk. Without a sink the first error ends it (Fail returns true) and
// warnings go to the services' logger; with a sink every error and warning is reported there as
// a Problem with the settings at fault and the steps go on (Fail returns false). Status is the
// first error either way.
class Resolution final : public ProblemSink {
 public:
  Resolution(Configuration& cfg, const Request& request, Services& services, Disk& disk, const util::Context& ctx,
             ProblemSink* sink, ResolveEffects& effects);

  Configuration& cfg;
  const Request& request;
  Services& services;
  Disk& disk;
  const util::Context& ctx;
  ResolveEffects& effects;
  const bool cloud;                            // the request's edition
  std::optional<util::WaitGroup> background;  // counts the repairs, from the data directories on

  logger::Logger& Log() const { return services.Log(); }

  bool Collecting() const { return sink_ != nullptr; }
  // Fail is an error of the settings (most responsible first).
  [[nodiscard]] bool Fail(util::Error err, std::vector<Setting> settings,
                          ProblemKind kind = ProblemKind::Resolution);
  [[nodiscard]] bool Fail(SettingError err) { return Fail(std::move(err.error), std::move(err.settings)); }
  // Warn is a warning: a "Warning: " line of the services' logger, or a problem.
  void Warn(std::string message, std::vector<Setting> settings, ProblemKind kind = ProblemKind::Resolution);
  // Notice is a line of the server's log that tells of a setting overridden or of a feature its
  // value switches off: information for the logger, a warning for a check.
  void Notice(std::string message, std::vector<Setting> settings);
  void Report(Problem p) override;
  const util::Status& Status() const { return status_; }
  // FailedSettings: the settings of the error that Status holds.
  const std::vector<Setting>& FailedSettings() const { return failedSettings_; }

 private:
  ProblemSink* sink_;
  util::Status status_;
  std::vector<Setting> failedSettings_;
};

enum class Edition { All, OnPremises, Cloud };

// ResolveStep is one row of the table Resolve runs in order. A step decides on the record and
// adds to r.effects; it returns true when resolution must end here (r.Fail said so).
struct ResolveStep {
  const char* name;
  Edition edition;
  bool (*run)(Resolution& r);
};

// ResolveSteps is the table, in the order the steps run.
std::span<const ResolveStep> ResolveSteps();

// The steps below, run on their own, log through services.

// The client package version range: the minimum is raised to the floor (0.8.7 with proxy
// authentication, else 0.8.3) and must not exceed the maximum.
util::Status resolveVMQuorbitSettings(Configuration& cfg, const Services& services);
// Puts the ProxyAuth header names into canonical header form; with provider "proxy" also checks
// them and, when they pass, puts the names to register with the request sanitizer in effects.
util::Status resolveProxyAuthSettings(Configuration& cfg, const Services& services, ResolveEffects& effects);
util::Status resolveSAMLSettings(Configuration& cfg, const Services& services);
// Resolves Server.AuditLog and refuses an existing log in another format.
util::Status resolveAuditLogSettings(Configuration& cfg);
// determineAuditLogFileFormat is "none" for a missing or empty file, else "JSON" when the first
// line (trimmed) begins with "{", else "CSV". A file without a line feed fails with "EOF"; on an
// error the format counts as "none".
util::Result<std::string> determineAuditLogFileFormat(const std::string& path);
// Warns about a session lifetime above 24 hours and an inactivity limit that is off or above
// the smaller of 8 hours and a third of the lifetime.
void warnOnInsecureSessions(Configuration& cfg, const Services& services);

// Appends to Debug.Log the region of each authentication provider whose Logging is on
// ("ldap" for any LDAP subsection, "proxy-auth", "pam", "oauth2", "saml"), once each.
void enableLoggingAuth(Configuration& cfg);
// isVersionString: one to three dot-separated groups of digits, optionally "-" and digits.
bool isVersionString(std::string_view text);

}  // namespace vmq::config
