// A small HTTP/1.1 client for reports to a plain-http address that is reached without a proxy:
// the common case of a server on the same machine, for which libcurl and the thirty libraries it
// brings would be most of the agent's memory and processor time. It sends what libcurl sends
// for the same report, keeps one connection, and words its errors as libcurl does; the
// response is parsed by http_parser and read to its end, but not kept.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/fd.h"

namespace vmq::metrics {

// PlainHTTPTarget is what a request to one http address needs.
struct PlainHTTPTarget {
  std::string host;           // a name or a dotted IPv4 address, as the URL writes it
  uint16_t port = 80;
  std::string hostHeader;     // the Host header's value: the port is left out when it is 80
  std::string requestTarget;  // path and query; "/" for an empty path
  std::string authorization;  // "Basic ..." of the user information, or empty
};

// PlainHTTPTargetOf takes apart an http URL (a MetricsURL's text) for PlainHTTPClient. It
// answers only where the request would be exactly libcurl's: an http scheme, a host that is a
// dotted IPv4 address or a plain name of letters, digits, dots and hyphens, a decimal port, a
// path without "." or ".." segments; any other address (an IPv6 one, and every other scheme)
// is left to libcurl, which normalises it in its own ways.
std::optional<PlainHTTPTarget> PlainHTTPTargetOf(std::string_view url);

// The largest response header block accepted, as libcurl's.
inline constexpr uint32_t kMaxResponseHeaders = 300 * 1024;

class PlainHTTPClient {
 public:
  PlainHTTPClient(PlainHTTPTarget target, std::chrono::milliseconds timeout, std::chrono::milliseconds connectTimeout);
  ~PlainHTTPClient();
  PlainHTTPClient(const PlainHTTPClient&) = delete;
  PlainHTTPClient& operator=(const PlainHTTPClient&) = delete;

  // Post sends body as a POST, with only the headers libcurl sends (Host, Authorization for
  // user information, Accept, Content-Length), and returns the status of the final answer
  // (interim 1xx answers are skipped; redirects are not followed). The whole exchange ends
  // within the timeout, connecting within connectTimeout. A kept connection is used again
  // while the server keeps it; one that the server closed is replaced once. Errors are
  // libcurl's texts: "Failed to connect to HOST port N after N ms: Couldn't connect to server",
  // "Operation timed out after N milliseconds with N bytes received", "Empty reply from server".
  util::Result<int> Post(std::string_view body);

 private:
  using Clock = std::chrono::steady_clock;
  struct Exchange;
  struct Lookup;
  util::Status Connect(Clock::time_point start, Clock::time_point deadline);
  util::Result<addrinfo*> Resolve(Clock::time_point start, Clock::time_point deadline);
  util::Result<int> Send(Exchange& exchange, std::string_view body, Clock::time_point start, Clock::time_point deadline);
  util::Result<int> AtEnd(Exchange& exchange);
  static util::Result<int> TimedOut(const Exchange& exchange, Clock::time_point start);
  static util::Result<int> ParseError(const Exchange& exchange);

  PlainHTTPTarget target_;
  std::chrono::milliseconds timeout_, connectTimeout_;
  std::string head_;  // the request up to the body, less its Content-Length value
  util::UniqueFd conn_;
  // A name lookup that ran past a report's limit goes on in the background (getaddrinfo_a);
  // the next report waits for the same one, the address never changing.
  std::unique_ptr<Lookup> lookup_;
};

}  // namespace vmq::metrics
