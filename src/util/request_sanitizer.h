// Removal of named headers and cookies, and of hop-by-hop headers, from requests that are
// passed on.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_header.h"
#include "util/thread_annotations.h"

namespace vmq::util {

// Request is the part of an HTTP request that sanitizing touches. A request without a header
// set (header empty as an optional) is left alone.
struct Request {
  std::string method;
  std::string url;
  std::optional<Header> header;
};

// The hop-by-hop headers that a forwarding proxy must not pass on, in this order.
inline constexpr std::array<std::string_view, 9> hopHeaders = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade",
};

// requestSanitizer holds the header and cookie names to remove. Names are stored exactly as
// added. Any thread may sanitize while another adds names (a configuration reload does), under
// the sanitizer's own reader/writer lock.
class requestSanitizer {
 public:
  constexpr requestSanitizer() = default;
  requestSanitizer(const requestSanitizer& other);
  requestSanitizer& operator=(const requestSanitizer& other);

  void AddHeader(const std::string& name);
  // AddHeaders adds every name that is not empty.
  void AddHeaders(const std::vector<std::string>& names);
  bool HasHeader(const std::string& name) const;
  bool HasHeaders() const;
  void ClearHeaders();

  void AddCookie(const std::string& name);
  bool HasCookie(const std::string& name) const;
  bool HasCookies() const;
  void ClearCookies();

  // SanitizeHeaders returns a copy without the listed headers (matched by the name exactly as
  // stored in the input, so list names in canonical form) and the listed cookies. Names in the
  // copy are canonical and the cookies that stay are rewritten into one "Cookie" header.
  Header SanitizeHeaders(const Header& in) const;

  // SanitizeRequest removes, in place, the listed headers whatever the letter case of the
  // listed name, and the listed cookies; the remaining cookies are rewritten into one
  // "Cookie" header (none when no cookie is left).
  void SanitizeRequest(Request& request) const;

 private:
  void RebuildCookies(Header& header) const VMQ_REQUIRES_SHARED(mu_);

  // Each set is a sorted vector without repeats, so that an empty sanitizer is a constant.
  mutable SharedMutex mu_;
  std::vector<std::string> headers_ VMQ_GUARDED_BY(mu_);
  std::vector<std::string> cookies_ VMQ_GUARDED_BY(mu_);
};

// NewRequestSanitizer is a sanitizer with both sets empty.
inline requestSanitizer NewRequestSanitizer() { return requestSanitizer(); }

// The process-wide sanitizer, empty until configuration resolution adds the proxy identity
// headers to it. Constant-initialised: nothing builds it at start.
extern constinit requestSanitizer defaultRequestSanitizer;

// RemoveHopHeaders deletes, in place, the headers named in "Connection" values and those of
// hopHeaders.
void RemoveHopHeaders(Header& header);

}  // namespace vmq::util
