// Debug log areas of the server. Every area is silent until InitLog switches it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmq::debug {

// X(enumerator, value, name): one line per area; the name is how the configuration's
// debug log setting names it.
#define VMQ_DEBUG_REGIONS(X)                          \
  X(Config, 1, "config")                              \
  X(AppVisibility, 2, "app-visibility")               \
  X(OAuth2, 3, "oauth2")                              \
  X(LDAP, 4, "ldap")                                  \
  X(PAM, 5, "pam")                                    \
  X(ProxyAuth, 6, "proxy-auth")                       \
  X(SAML, 7, "saml")                                  \
  X(Services, 8, "services")                          \
  X(Session, 9, "session")                            \
  X(Proxy, 10, "proxy")                               \
  X(ProxyTrace, 11, "proxy-trace")                    \
  X(RProc, 12, "rproc")                               \
  X(Reports, 13, "reports")                           \
  X(Recipients, 14, "recipients")                     \
  X(Worker, 15, "worker")                             \
  X(WorkerEvents, 16, "worker.events")                \
  X(Router, 17, "router")                             \
  X(MailSender, 19, "mail-sender")                    \
  X(Monitor, 20, "monitor")                           \
  X(BaseURLRedirect, 21, "base-url-redirect")         \
  X(URLNormalization, 22, "url-normalization")        \
  X(AppReducer, 23, "app-reducer")                    \
  X(PrometheusReducer, 24, "prometheus-reducer")      \
  X(JobSpool, 25, "job-spool")                        \
  X(Queue, 26, "queue")                               \
  X(SQLiteBackups, 27, "sqlite-backups")              \
  X(TFProc, 28, "tfproc")                             \
  X(PyProc, 29, "pyproc")                             \
  X(GitProc, 30, "gitproc")                           \
  X(Cleanup, 31, "cleanup")                           \
  X(GracefulServer, 32, "graceful-server")            \
  X(JobSynchronization, 33, "job-sync")               \
  X(JobReaper, 34, "job-reaper")                      \
  X(LauncherJobs, 35, "launcher-jobs")

enum class ProductRegion : int {
  Nothing = 0,  // no area; never switched on
#define VMQ_DEBUG_REGION_ENUM(e, v, n) e = v,
  VMQ_DEBUG_REGIONS(VMQ_DEBUG_REGION_ENUM)
#undef VMQ_DEBUG_REGION_ENUM
};

// GetRegionNames returns the names of all areas (in table order).
std::vector<std::string> GetRegionNames();

// GetRegion returns the area whose name equals name exactly (case-sensitive), or Nothing.
ProductRegion GetRegion(std::string_view name);

// RegionName returns the area's name, "" for Nothing or a value outside the table.
std::string_view RegionName(ProductRegion region);

// InitLog switches on exactly the listed areas (Nothing is skipped) and announces each
// one on the standard log. Call it before other threads start logging.
void InitLog(std::span<const ProductRegion> regions);

namespace detail {
extern std::atomic<std::uint64_t> enabled_regions;  // bit r set: area r is on
}

// IsRegionEnabled is the cheap "is this area on" query (one relaxed atomic load), for
// callers that only want to show extra detail when an area is on.
inline bool IsRegionEnabled(ProductRegion region) {
  const auto r = static_cast<unsigned>(region);
  return r != 0 && r < 64 && (detail::enabled_regions.load(std::memory_order_relaxed) >> r & 1) != 0;
}

}  // namespace vmq::debug
