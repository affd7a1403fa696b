#include "config/resolution/cors.h"

#include <optional>

#include "util/ascii.h"

namespace vmq::config {
namespace {

using namespace std::chrono_literals;

// listenPort is the ":PORT" part of a listen address, empty for the scheme's own port; absent
// when the address names no port. The port follows the last ":", so that an IPv6 address in
// brackets ("[::1]:3939") gives its port too.
std::optional<std::string> listenPort(std::string_view scheme, std::string_view listen) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string port(listen.substr(colon));
  const bool own = scheme == "http" ? (port == ":http" || port == ":80") : (port == ":https" || port == ":443");
  if (own) port.clear();
  return port;
}

}  // namespace

std::pair<std::string, bool> sanitizeCORSOrigin(std::string_view origin) {
  std::string_view s = util::TrimSpace(origin);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s == "*" || s.starts_with("http://") || s.starts_with("https://")) return {std::string(s), true};
  return {std::string(origin), false};
}

void resolveCORSAllowedOrigins(Configuration& cfg, const SkippedOrigin& skipped) {
  std::string node = getNodeName();
  if (node.empty()) node = "localhost.localdomain";
  std::vector<std::string> origins;
  const std::pair<std::string_view, const std::string*> listeners[] = {{"http", &cfg.HTTP.Listen},
                                                                      {"https", &cfg.HTTPS.Listen}};
  for (const auto& [scheme, listen] : listeners) {
    const std::optional<std::string> port = listenPort(scheme, *listen);
    if (!port) continue;
    for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("127.0.1.1"),
                                  std::string_view("localhost"), std::string_view(node)}) {
      origins.push_back(util::Sprintf("%s://%s%s", scheme, host, *port));
    }
  }
  auto add = [&](const std::string& configured, SettingKey from) {
    auto [origin, valid] = sanitizeCORSOrigin(configured);
    if (valid) {
      origins.push_back(std::move(origin));
    } else if (skipped) {
      skipped(configured, from);
    } else {
      logger::StandardLogger().Warnf("skipping invalid CORS.AllowOrigin %q", configured);
    }
  };
  if (!cfg.Server.Address.empty()) add(cfg.Server.Address, settings::Server::Address);
  for (const std::string& configured : cfg.CORS.AllowOrigins) add(configured, settings::CORS::AllowOrigins);
  cfg.CORS.AllowOrigins = std::move(origins);
}

CORSComponentConfig GetCORSConfig(const Configuration& cfg) {
  CORSComponentConfig c;
  for (const std::string& origin : cfg.CORS.AllowOrigins) {
    if (origin == "*") c.AllowAllOrigins = true;
  }
  if (!c.AllowAllOrigins) c.AllowOrigins = cfg.CORS.AllowOrigins;
  c.AllowMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
  c.AllowHeaders = {"Origin", "Content-Length", "Content-Type"};
  c.AllowCredentials = true;
  c.MaxAge = 12h;
  return c;
}

util::Status ValidateCORSConfig(const CORSComponentConfig& c) {
  if (c.AllowAllOrigins && (c.AllowOriginFunc || !c.AllowOrigins.empty())) {
    return util::Fail("conflict settings: all origins are allowed. AllowOriginFunc or AllowOrigins is not needed");
  }
  if (!c.AllowAllOrigins && !c.AllowOriginFunc && c.AllowOrigins.empty()) {
    return util::Fail("conflict settings: all origins disabled");
  }
  std::vector<std::string> schemes = {"http://", "https://"};
  if (c.AllowBrowserExtensions) {
    schemes.insert(schemes.end(), {"chrome-extension://", "safari-extension://", "moz-extension://",
                                   "ms-browser-extension://"});
  }
  if (c.AllowWebSockets) schemes.insert(schemes.end(), {"ws://", "wss://"});
  if (c.AllowFiles) schemes.push_back("file://");
  for (const std::string& origin : c.AllowOrigins) {
    if (origin.find('*') != std::string::npos) continue;
    bool known = false;
    for (const std::string& scheme : schemes) known = known || origin.starts_with(scheme);
    if (!known) {
      std::string list;
      for (const std::string& scheme : schemes) list += (list.empty() ? "" : ",") + scheme;
      return util::Fail("bad origin: origins must contain '*' or include %s", list);
    }
  }
  return {};
}

void resolveCORSAllowedOrigins(Configuration& cfg, logger::Logger& log) {
  resolveCORSAllowedOrigins(cfg, [&log](const std::string& origin, SettingKey) {
    log.Warnf("skipping invalid CORS.AllowOrigin %q", origin);
  });
}

util::Status validateCORSSettings(Configuration& cfg, const SkippedOrigin& skipped) {
  resolveCORSAllowedOrigins(cfg, skipped);
  return ValidateCORSConfig(GetCORSConfig(cfg));
}

}  // namespace vmq::config
