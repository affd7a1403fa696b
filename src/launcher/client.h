// The authenticated HTTP client through which the server talks to its job launcher. Every
// request carries a "Date", an RSA signature over the date and the body, and, when the
// launcher is secured, a short-lived "user-id" cookie authenticated with the shared key.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher_manager/openssl.h"
#include "util/error.h"
#include "util/http_header.h"
#include "util/thread_annotations.h"

namespace vmq::launcher {

// Request is one HTTP request. A request without body (body empty as an optional) sends no
// "Content-Type"; a present body, even an empty one, is sent as "application/json".
struct Request {
  std::string method = "GET";
  std::string url;
  util::Header header;
  std::optional<std::string> body;
};

// Response is the launcher's answer: status, headers (canonical names) and the whole body.
struct Response {
  int statusCode = 0;
  util::Header header;
  std::string body;
};

class Client {
 public:
  virtual ~Client() = default;
  // Do authenticates and sends one request; it changes the request's headers. A transport
  // failure is an error ("Post "URL": ..."); any HTTP answer, whatever its status, is a
  // response. Never retries and follows no redirects.
  virtual util::Result<Response> Do(Request& request) = 0;
};

struct secureCookie {
  std::string user;
  std::string key;  // the key file's bytes, verbatim
};

// SigningClient is the launcher client: it signs every request. Do may be called from several
// threads at once.
class SigningClient final : public Client {
 public:
  ~SigningClient() override;

  util::Result<Response> Do(Request& request) override;

  // Authenticate adds "Date", "Content-Type" (with a body), "X-VM-Message-Signature" and the
  // "user-id" cookie for the moment now, as Do does before sending.
  util::Status Authenticate(Request& request, std::chrono::system_clock::time_point now) const;

  // SetResolve pins host names to addresses ("HOST:PORT:ADDRESS" entries, as curl's
  // CURLOPT_RESOLVE), for hosts whose name the resolver does not know. Call before first use.
  void SetResolve(std::vector<std::string> entries) { resolve_ = std::move(entries); }

 private:
  friend util::Result<std::unique_ptr<SigningClient>> NewClientWithKey(std::string_view, const std::string&,
                                                                      const std::string&, const std::string&);
  SigningClient() = default;
  void* takeIdleHandle();  // nullptr when none is idle
  void releaseHandle(void* handle);

  launcher_manager::PKeyPtr rsaPrivateKey;
  // A signing context made once and copied for each request, which spares the per-request
  // algorithm lookup.
  launcher_manager::MdCtxPtr signTemplate_;
  std::optional<secureCookie> secureCookie_;
  bool tls_ = false;  // use the process-wide TLS configuration, no proxy
  std::vector<std::string> resolve_;
  util::Mutex mu_;
  std::vector<void*> idle_ VMQ_GUARDED_BY(mu_);  // curl handles with their open connections
};

// NewClient creates a client for the launcher's server user. The signing key is read from
// the file that SigningKeyPath names. An empty secureCookieKeyFile means no cookie; an empty
// launcherCAFile means the default transport (system roots, proxy variables honoured).
util::Result<std::unique_ptr<SigningClient>> NewClient(const std::string& user,
                                                       const std::string& secureCookieKeyFile,
                                                       const std::string& launcherCAFile);

// NewClientWithKey is NewClient with the signing key's PEM text given.
util::Result<std::unique_ptr<SigningClient>> NewClientWithKey(std::string_view keyPem, const std::string& user,
                                                              const std::string& secureCookieKeyFile,
                                                              const std::string& launcherCAFile);

// HTTPDate is the IMF-fixdate form of t in UTC: "Thu, 04 Mar 2021 09:20:30 GMT".
std::string HTTPDate(std::chrono::system_clock::time_point t);

// QueryEscape escapes a URL query component, but writes a blank as "%20".
std::string QueryEscape(std::string_view s);

}  // namespace vmq::launcher
