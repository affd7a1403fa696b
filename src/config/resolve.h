// Resolution and validation: turns a loaded record into the configuration the server runs with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/problem_sink.h"
#include "util/context.h"
#include "util/error.h"
#include "util/wait_group.h"

namespace vmq::config {

// ResolveResult is what Resolve gives back. `background` counts the background directory
// repairs; it is present once the data directories have been reached (step 24), also when
// `status` is an error, so the owner can still wait for the repairs already started.
struct ResolveResult {
  std::optional<util::WaitGroup> background;
  util::Status status;
};

// Resolve fills derived settings, checks the combinations that cannot work, opens the key
// source, lays out the data directories and warns (through the record's logger) about risky
// settings. It changes process-wide state too: debug regions, the stack dump, publisher
// privileges, the sanitizer's header list, and where HashAPIKey reads its cost. On an error the
// record is partly resolved and must not be installed. ctx stops the background repairs.
ResolveResult Resolve(Configuration& cfg, const util::Context& ctx);

// The collecting form, for a configuration check: every check runs whatever the others found,
// and each error and warning goes to sink with the settings at fault (ProblemSink) instead of
// ending resolution or being logged; informational lines still go to the record's logger. The
// scheduler's bounds name their settings as SettingName does (resolveSchedulerSettings with a
// sink), and the two log lines about overridden settings (the raised client version minimum,
// scheduled reports switched off) are reported as warnings. The status is the first error
// reported. Use it only to check: the record and process-wide state are changed as by Resolve.
ResolveResult Resolve(Configuration& cfg, const util::Context& ctx, ProblemSink& sink);

// The client package version range: the minimum is raised to the floor (0.8.7 with proxy
// authentication, else 0.8.3) and must not exceed the maximum.
util::Status resolveVMQuorbitSettings(Configuration& cfg);
// Puts the ProxyAuth header names into canonical header form; with provider "proxy" also checks
// them and registers them with the process-wide request sanitizer.
util::Status resolveProxyAuthSettings(Configuration& cfg);
util::Status resolveSAMLSettings(Configuration& cfg);
// Resolves Server.AuditLog and refuses an existing log in another format.
util::Status resolveAuditLogSettings(Configuration& cfg);
// determineAuditLogFileFormat is "none" for a missing or empty file, else "JSON" when the first
// line (trimmed) begins with "{", else "CSV". A file without a line feed fails with "EOF"; on an
// error the format counts as "none".
util::Result<std::string> determineAuditLogFileFormat(const std::string& path);
// Warns about a session lifetime above 24 hours and an inactivity limit that is off or above
// the smaller of 8 hours and a third of the lifetime.
void warnOnInsecureSessions(Configuration& cfg);

struct CompilationConcurrency {
  std::int64_t concurrency = 1;
  std::int64_t cpus = 1;
};
// determineCompilationConcurrency is compilationConcurrencyFor(availableCPUs()) with the count.
CompilationConcurrency determineCompilationConcurrency();
// (cpus - 1) / 2, kept within 1 to 8.
std::int64_t compilationConcurrencyFor(std::int64_t cpus);
// availableCPUs is the number of CPUs the calling thread may run on (its affinity mask).
std::int64_t availableCPUs();

// Appends to Debug.Log the region of each authentication provider whose Logging is on
// ("ldap" for any LDAP subsection, "proxy-auth", "pam", "oauth2", "saml"), once each.
void enableLoggingAuth(Configuration& cfg);
// isVersionString: one to three dot-separated groups of digits, optionally "-" and digits.
bool isVersionString(std::string_view text);

}  // namespace vmq::config
