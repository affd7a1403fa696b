// Removal of named headers and cookies, and of hop-by-hop headers, from requests that are
// passed on.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/http_header.h"

namespace vmq::util {

// Request is the part of an HTTP request that sanitizing touches. A request without a header
// set (header empty as an optional) is left alone.
struct Request {
  std::string method;
  std::string url;
  std::optional<Header> header;
};

// The hop-by-hop headers that a forwarding proxy must not pass on, in this order.
extern const std::vector<std::string> hopHeaders;

// requestSanitizer holds the header and cookie names to remove. Names are stored exactly as
// added. Fill it before requests are handled; sanitizing only reads it, from any thread.
class requestSanitizer {
 public:
  void AddHeader(const std::string& name) { headers_.insert(name); }
  // AddHeaders adds every name that is not empty.
  void AddHeaders(const std::vector<std::string>& names);
  bool HasHeader(const std::string& name) const { return headers_.contains(name); }
  bool HasHeaders() const { return !headers_.empty(); }
  void ClearHeaders() { headers_.clear(); }

  void AddCookie(const std::string& name) { cookies_.insert(name); }
  bool HasCookie(const std::string& name) const { return cookies_.contains(name); }
  bool HasCookies() const { return !cookies_.empty(); }
  void ClearCookies() { cookies_.clear(); }

  // SanitizeHeaders returns a copy without the listed headers (matched by the name exactly as
  // stored in the input, so list names in canonical form) and the listed cookies. Names in the
  // copy are canonical and the cookies that stay are rewritten into one "Cookie" header.
  Header SanitizeHeaders(const Header& in) const;

  // SanitizeRequest removes, in place, the listed headers whatever the letter case of the
  // listed name, and the listed cookies; the remaining cookies are rewritten into one
  // "Cookie" header (none when no cookie is left).
  void SanitizeRequest(Request& request) const;

 private:
  void RebuildCookies(Header& header) const;

  std::set<std::string> headers_;
  std::set<std::string> cookies_;
};

// NewRequestSanitizer is a sanitizer with both sets empty.
inline requestSanitizer NewRequestSanitizer() { return requestSanitizer(); }

// The process-wide sanitizer; configuration resolution adds the proxy identity headers to it.
extern requestSanitizer defaultRequestSanitizer;

// RemoveHopHeaders deletes, in place, the headers named in "Connection" values and those of
// hopHeaders.
void RemoveHopHeaders(Header& header);

}  // namespace vmq::util
