// Cross-origin resource sharing: the allowed origins built during resolution and the
// configuration handed to the HTTP server's CORS component.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/setting_keys.h"
#include "logger/logger.h"
#include "util/error.h"

namespace vmq::config {

// CORSComponentConfig is what the HTTP layer's CORS component is built from.
struct CORSComponentConfig {
  bool AllowAllOrigins = false;
  std::vector<std::string> AllowOrigins;  // empty when all origins are allowed
  std::function<bool(std::string_view origin)> AllowOriginFunc;  // never set by GetCORSConfig
  std::vector<std::string> AllowMethods;
  std::vector<std::string> AllowHeaders;
  bool AllowCredentials = false;
  std::vector<std::string> ExposeHeaders;
  std::chrono::nanoseconds MaxAge{0};  // how long browsers may cache a preflight answer
  bool AllowWildcard = false;
  bool AllowBrowserExtensions = false;
  bool AllowWebSockets = false;
  bool AllowFiles = false;
};

// sanitizeCORSOrigin trims white space and every trailing "/"; the result is valid (second)
// when it is "*" or begins with "http://" or "https://". An invalid origin comes back as given.
std::pair<std::string, bool> sanitizeCORSOrigin(std::string_view origin);

// SkippedOrigin is told of an origin that resolveCORSAllowedOrigins leaves out, as configured,
// and of the setting it comes from (Server.Address or CORS.AllowOrigins).
using SkippedOrigin = std::function<void(const std::string& origin, SettingKey from)>;

// resolveCORSAllowedOrigins rebuilds CORS.AllowOrigins: for HTTP.Listen, then HTTPS.Listen,
// when it holds a port, the origins of 127.0.0.1, 127.0.1.1, localhost and the node name on
// that port (no port for the scheme's own); then Server.Address and the configured origins,
// sanitised. An invalid one is skipped and told to skipped; without it, warned about through
// the standard log ("Warning: skipping invalid CORS.AllowOrigin %q"), or through log.
void resolveCORSAllowedOrigins(Configuration& cfg, const SkippedOrigin& skipped = nullptr);
void resolveCORSAllowedOrigins(Configuration& cfg, logger::Logger& log);

// GetCORSConfig is the component configuration for the current CORS.AllowOrigins: all
// origins when one of them is "*"; methods GET POST PUT PATCH DELETE HEAD; request headers
// Origin, Content-Length, Content-Type; credentials allowed; preflight answers cached 12 hours.
CORSComponentConfig GetCORSConfig(const Configuration& cfg);

// ValidateCORSConfig is the component's own check. Errors: "conflict settings: all origins
// disabled" (no origin allowed at all), "conflict settings: all origins are allowed.
// AllowOriginFunc or AllowOrigins is not needed", "bad origin: origins must contain '*' or
// include http://,https://" (the schemes the flags allow).
util::Status ValidateCORSConfig(const CORSComponentConfig& c);

// validateCORSSettings is the CORS pass of resolution: resolveCORSAllowedOrigins, then
// ValidateCORSConfig of GetCORSConfig. An error is the component's reason for rejecting the
// configuration; the caller then switches CORS off with "Warning: Disabling CORS due to
// invalid configuration: REASON".
util::Status validateCORSSettings(Configuration& cfg, const SkippedOrigin& skipped = nullptr);

}  // namespace vmq::config
