// Posts metrics reports over HTTP (libcurl, loaded by the first client: util/curl_library.h).
#pragma once

#include <chrono>
#include <memory>

#include "api/job_metrics/job_metrics.h"
#include "metrics/metrics_url.h"
#include "util/error.h"

namespace vmq::metrics {

// Every report gets these limits, so that a server that accepts the connection and never
// answers cannot hold up sampling past the next period.
inline constexpr std::chrono::milliseconds kReportTimeout{5000};
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// MetricsClient keeps one connection to the metrics server open between reports. Not safe for
// use from several threads at once.
class MetricsClient {
 public:
  // NewMetricsClient sets libcurl up for reports to url, with TLS set up only when url may need
  // it; fails only when libcurl cannot be loaded or initialised. The first call loads libcurl
  // and settles TLS for all.
  static util::Result<MetricsClient> NewMetricsClient(const MetricsURL& url,
                                                      std::chrono::milliseconds timeout = kReportTimeout);

  MetricsClient(MetricsClient&&) noexcept;
  MetricsClient& operator=(MetricsClient&&) noexcept;
  ~MetricsClient();

  // sendMetrics posts the report's JSON text to url, with no content type of its own, and
  // succeeds on a status from 200 to 299. Errors: the transport failure as
  // `Post "URL": reason`, or "Invalid response code: %d".
  util::Status sendMetrics(const MetricsURL& url, const job_metrics::JobMetricsUpdateRequest& metrics);

 private:
  struct Handle;
  explicit MetricsClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace vmq::metrics
