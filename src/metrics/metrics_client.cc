#include "metrics/metrics_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>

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

// OpenSSL's start-up reads the system configuration (which sets the TLS security level), loads
// its error texts and builds its legacy name tables: more than half of the agent's start-up.
// Without TLS none of them is used. Its clean-up at exit only frees memory.
void InitOpenSSL(bool tls) {
  uint64_t opts = OPENSSL_INIT_NO_ATEXIT;
  if (!tls) {
    opts |= OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
            OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS;
  }
  OPENSSL_init_ssl(opts, nullptr);
}

util::Status GlobalInit(bool tls) {
  static CURLcode code = (InitOpenSSL(tls), curl_global_init(CURL_GLOBAL_DEFAULT));
  if (code != CURLE_OK) return util::Fail("Unable to initialize libcurl: %s", curl_easy_strerror(code));
  return {};
}

}  // namespace

struct MetricsClient::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  long timeoutMs = 0;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

MetricsClient::MetricsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MetricsClient::MetricsClient(MetricsClient&&) noexcept = default;
MetricsClient& MetricsClient::operator=(MetricsClient&&) noexcept = default;
MetricsClient::~MetricsClient() = default;

util::Result<MetricsClient> MetricsClient::NewMetricsClient(const MetricsURL& url, std::chrono::milliseconds timeout) {
  if (auto st = GlobalInit(UsesTLS(url)); !st) return util::Fail(st.error());
  auto h = std::make_unique<Handle>();
  h->curl = curl_easy_init();
  if (h->curl == nullptr) return util::Fail("Unable to initialize libcurl: out of memory");
  // libcurl adds a content type and an Expect header to a POST unless told not to.
  for (const char* header : {"Content-Type:", "Expect:"}) {
    curl_slist* next = curl_slist_append(h->headers, header);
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

  CURL* curl = handle_->curl;
  handle_->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.text.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, handle_->timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   std::min(handle_->timeoutMs, static_cast<long>(kConnectTimeout.count())));

  const CURLcode code = curl_easy_perform(curl);
  // The body holds the secret; libcurl keeps only a pointer to it, cleared here.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  if (code != CURLE_OK) {
    const char* reason = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(code);
    return util::Fail("Post %q: %s", url.String(), reason);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return util::Fail("Invalid response code: %d", status);
  return {};
}

}  // namespace vmq::metrics
