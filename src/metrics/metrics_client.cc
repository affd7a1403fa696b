#include "metrics/metrics_client.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "metrics/plain_http_client.h"
#include "metrics/proxy_environment.h"
#include "util/curl_library.h"

namespace vmq::metrics {
namespace {

// The answer's body is not used.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// UsesTLS tells whether reports to url may go through TLS: an https address, or an http one
// sent through an https proxy named in the environment.
bool UsesTLS(const MetricsURL& url) {
  if (::strcasecmp(url.scheme.c_str(), "http") != 0) return true;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* proxy = std::getenv(name);
    if (proxy != nullptr && ::strncasecmp(proxy, "https", 5) == 0) return true;
  }
  return false;
}

}  // namespace

struct MetricsClient::Handle {
  // The small client, or else libcurl's handle.
  std::unique_ptr<PlainHTTPClient> plain;
  const util::CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  long timeoutMs = 0;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) lib->easy_cleanup(curl);
    if (headers) lib->slist_free_all(headers);
  }
};

MetricsClient::MetricsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MetricsClient::MetricsClient(MetricsClient&&) noexcept = default;
MetricsClient& MetricsClient::operator=(MetricsClient&&) noexcept = default;
MetricsClient::~MetricsClient() = default;

bool MetricsClient::UsesLibcurl(const MetricsURL& url) {
  const auto target = PlainHTTPTargetOf(url.text);
  return !target || ProxyFromEnvironmentApplies(url.scheme, target->host);
}

util::Result<MetricsClient> MetricsClient::NewMetricsClient(const MetricsURL& url, std::chrono::milliseconds timeout,
                                                            Transport transport) {
  // A reference without a scheme fails every report before any client is used.
  if (url.scheme.empty()) return MetricsClient(std::make_unique<Handle>());
  if (transport == Transport::kChosen && !UsesLibcurl(url)) {
    auto h = std::make_unique<Handle>();
    h->plain = std::make_unique<PlainHTTPClient>(*PlainHTTPTargetOf(url.text), timeout, kConnectTimeout);
    return MetricsClient(std::move(h));
  }
  const auto& lib = util::LoadCurl(UsesTLS(url) ? util::OpenSSLStart::kForTLS : util::OpenSSLStart::kWithoutTLS);
  if (!lib) return util::Fail(lib.error());
  auto h = std::make_unique<Handle>();
  h->lib = *lib;
  h->curl = h->lib->easy_init();
  if (h->curl == nullptr) return util::Fail("Unable to initialize libcurl: out of memory");
  // libcurl adds a content type and an Expect header to a POST unless told not to.
  for (const char* header : {"Content-Type:", "Expect:"}) {
    curl_slist* next = h->lib->slist_append(h->headers, header);
    if (next == nullptr) return util::Fail("Unable to initialize libcurl: out of memory");
    h->headers = next;
  }
  h->timeoutMs = static_cast<long>(timeout.count());
  return MetricsClient(std::move(h));
}

util::Status MetricsClient::sendMetrics(const MetricsURL& url, const job_metrics::JobMetricsUpdateRequest& metrics) {
  auto body = metrics.Json();
  if (!body) return util::Fail(body.error());
  // A reference without a scheme names no transport; libcurl would guess "http".
  if (url.scheme.empty()) return util::Fail("Post %q: unsupported protocol scheme \"\"", url.String());
  if (handle_->plain) {
    auto status = handle_->plain->Post(*body);
    if (!status) return util::Fail("Post %q: %s", url.String(), status.error().Message());
    if (*status < 200 || *status > 299) return util::Fail("Invalid response code: %d", *status);
    return {};
  }

  const util::CurlLibrary& lib = *handle_->lib;
  CURL* curl = handle_->curl;
  handle_->error[0] = '\0';
  lib.easy_setopt(curl, CURLOPT_URL, url.text.c_str());
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_POST, 1L);
  lib.easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, handle_->timeoutMs);
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                  std::min(handle_->timeoutMs, static_cast<long>(kConnectTimeout.count())));

  const CURLcode code = lib.easy_perform(curl);
  // The body holds the secret; libcurl keeps only a pointer to it, cleared here.
  lib.easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  if (code != CURLE_OK) {
    const char* reason = handle_->error[0] != '\0' ? handle_->error : lib.easy_strerror(code);
    return util::Fail("Post %q: %s", url.String(), reason);
  }
  long status = 0;
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return util::Fail("Invalid response code: %d", status);
  return {};
}

}  // namespace vmq::metrics
