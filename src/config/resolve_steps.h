// The steps of Resolve and their helpers, for the library's own code and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/resolve.h"
#include "util/error.h"

namespace vmq::config {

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
