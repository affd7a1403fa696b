// Posts metrics reports over HTTP: to a plain-http address reached without a proxy with the
// agent's own small client (plain_http_client.h), to any other through libcurl, loaded by the
// first client that needs it (util/curl_library.h).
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

// Which client carries the reports.
enum class Transport {
  // The small client where it sends exactly what libcurl would (an http address, no proxy
  // from the environment applying to it), libcurl for everything else.
  kChosen,
  // libcurl for every address; tests hold the two clients to the same outcomes with it.
  kLibcurl,
};

// MetricsClient keeps one connection to the metrics server open between reports. Not safe for
// use from several threads at once.
class MetricsClient {
 public:
  // NewMetricsClient sets a client up for reports to url. For libcurl, TLS is set up only when
  // url may need it, and the first call loads libcurl and settles TLS for all; that is the
  // only failure.
  static util::Result<MetricsClient> NewMetricsClient(const MetricsURL& url,
                                                      std::chrono::milliseconds timeout = kReportTimeout,
                                                      Transport transport = Transport::kChosen);

  // UsesLibcurl tells whether reports to url, with the environment as it is, need libcurl.
  static bool UsesLibcurl(const MetricsURL& url);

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
