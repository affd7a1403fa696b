#include "metrics/plain_http_client.h"

#include <arpa/inet.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "util/crypt/base64.h"

namespace vmq::metrics {
namespace {

using Clock = std::chrono::steady_clock;

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// PollTimeout is what is left until deadline, in whole milliseconds rounded up.
int PollTimeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// SystemText is the C library's English text of an errno value, as libcurl shows it.
std::string SystemText(int err) {
  const char* text = ::strerrordesc_np(err);
  return text != nullptr ? text : "Unknown error " + std::to_string(err);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PercentDecode decodes user information as libcurl does; control characters and broken
// escapes leave the address to libcurl.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// IsPlainName accepts labels of letters, digits and hyphens joined by single dots, and no
// numeric form that libcurl would read as an IPv4 address ("127.1", "0x7f.1", "2130706433").
bool IsPlainName(const std::string& host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos) return false;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
      return false;
    }
  }
  in_addr a{};
  return ::inet_aton(host.c_str(), &a) == 0;
}

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<PlainHTTPTarget> PlainHTTPTargetOf(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || ::strncasecmp(url.data(), kScheme.data(), kScheme.size()) != 0) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  const size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
  std::string_view authority = url.substr(0, authorityEnd);
  std::string_view rest = url.substr(authorityEnd);
  PlainHTTPTarget t;

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const size_t colon = info.find(':');
    auto user = PercentDecode(info.substr(0, colon));
    auto password = PercentDecode(colon == std::string_view::npos ? "" : info.substr(colon + 1));
    if (info.empty() || !user || !password) return std::nullopt;
    const std::string pair = *user + ":" + *password;
    t.authorization = "Basic ";
    util::crypt::AppendBase64(t.authorization, std::span(reinterpret_cast<const uint8_t*>(pair.data()), pair.size()));
    authority.remove_prefix(at + 1);
  }

  // An IPv6 address is left to libcurl: the parsed address is written in its full form
  // ("[0000:...:0001]"), which libcurl may put into the Host header in its own way.
  std::string_view port;
  const size_t colon = authority.find(':');
  t.host.assign(authority.substr(0, colon));
  if (in_addr a{}; ::inet_pton(AF_INET, t.host.c_str(), &a) != 1 && !IsPlainName(t.host)) return std::nullopt;
  if (colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    t.port = static_cast<uint16_t>(value);
  }

  t.hostHeader = t.port == 80 ? t.host : t.host + ":" + std::to_string(t.port);
  rest = rest.substr(0, rest.find('#'));
  if (HasDotSegment(rest.substr(0, rest.find('?')))) return std::nullopt;
  t.requestTarget = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return t;
}

// Exchange follows one response through http_parser: interim 1xx answers are passed over, the
// final one's body is counted and dropped.
struct PlainHTTPClient::Exchange {
  http_parser parser;
  http_parser_settings settings;
  uint64_t received = 0;         // bytes of the response read
  int status = 0;                // of the final answer, once its headers are in
  bool inHeaders = true;         // the final answer's headers are not complete yet
  bool begun = false;            // an answer has begun and is not complete
  bool statusLine = false;       // the current answer's first line is complete
  bool lengthKnown = false;
  uint64_t length = 0, bodyBytes = 0;
  bool complete = false;
  bool died = false;             // the connection ended before any answer

  Exchange() {
    ::http_parser_init(&parser, HTTP_RESPONSE);
    // libcurl ignores Content-Length beside chunked coding, as HTTP/1.1 says.
    parser.allow_chunked_length = 1;
    parser.data = this;
    ::http_parser_settings_init(&settings);
    settings.on_message_begin = [](http_parser* p) {
      auto* e = static_cast<Exchange*>(p->data);
      e->begun = true;
      e->statusLine = false;
      return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
      auto* e = static_cast<Exchange*>(p->data);
      if (p->status_code < 100) return -1;  // libcurl's "Unsupported response code"
      if (p->status_code >= 200 || p->status_code == 101) {
        e->inHeaders = false;
        e->status = static_cast<int>(p->status_code);
        e->lengthKnown = (p->flags & F_CONTENTLENGTH) != 0 && (p->flags & F_CHUNKED) == 0;
        e->length = e->lengthKnown ? p->content_length : 0;
      }
      return 0;
    };
    settings.on_body = [](http_parser* p, const char*, size_t n) {
      static_cast<Exchange*>(p->data)->bodyBytes += n;
      return 0;
    };
    settings.on_message_complete = [](http_parser* p) {
      auto* e = static_cast<Exchange*>(p->data);
      e->begun = false;
      e->statusLine = false;
      if (!e->inHeaders) {
        e->complete = true;
        ::http_parser_pause(p, 1);
      }
      return 0;
    };
  }

  // Feed parses data. While the final answer's headers are still to come it goes line by
  // line, so that a connection closed in the headers can be told apart by whether the first
  // line was complete (libcurl then takes the status, and otherwise saw an empty reply).
  // Returns the bytes consumed; all of them unless the answer is complete or in error.
  size_t Feed(const char* data, size_t size) {
    size_t done = 0;
    while (done < size && inHeaders && !complete) {
      const char* newline = static_cast<const char*>(std::memchr(data + done, '\n', size - done));
      const size_t chunk = newline ? static_cast<size_t>(newline - (data + done)) + 1 : size - done;
      const size_t parsed = ::http_parser_execute(&parser, &settings, data + done, chunk);
      done += parsed;
      if (parsed != chunk || parser.upgrade) return done;
      if (newline && begun) statusLine = true;
    }
    if (done < size && !complete) done += ::http_parser_execute(&parser, &settings, data + done, size - done);
    return done;
  }
};

// Lookup is one getaddrinfo_a request with everything it points to.
struct PlainHTTPClient::Lookup {
  gaicb request{};
  std::string name;
  addrinfo hints{};
};

PlainHTTPClient::PlainHTTPClient(PlainHTTPTarget target, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds connectTimeout)
    : target_(std::move(target)), timeout_(timeout), connectTimeout_(std::min(connectTimeout, timeout)) {
  ::http_parser_set_max_header_size(kMaxResponseHeaders);
  head_ = "POST " + target_.requestTarget + " HTTP/1.1\r\nHost: " + target_.hostHeader + "\r\n";
  if (!target_.authorization.empty()) head_ += "Authorization: " + target_.authorization + "\r\n";
  head_ += "Accept: */*\r\nContent-Length: ";
}

PlainHTTPClient::~PlainHTTPClient() {
  // A lookup still running writes into its request when it ends; it is left to the process.
  if (lookup_ && ::gai_error(&lookup_->request) == EAI_INPROGRESS) (void)lookup_.release();
  else if (lookup_ && lookup_->request.ar_result != nullptr) ::freeaddrinfo(lookup_->request.ar_result);
}

util::Result<addrinfo*> PlainHTTPClient::Resolve(Clock::time_point start, Clock::time_point deadline) {
  if (!lookup_) {
    lookup_ = std::make_unique<Lookup>();
    lookup_->name = target_.host;
    lookup_->hints.ai_family = AF_UNSPEC;
    lookup_->hints.ai_socktype = SOCK_STREAM;
    lookup_->request.ar_name = lookup_->name.c_str();
    lookup_->request.ar_request = &lookup_->hints;
    gaicb* list[] = {&lookup_->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
      lookup_.reset();
      return util::Fail("Could not resolve host: %s", target_.host);
    }
  }
  while (::gai_error(&lookup_->request) == EAI_INPROGRESS) {
    const int left = PollTimeout(deadline);
    if (left == 0) return util::Fail("Resolving timed out after %d milliseconds", MillisSince(start));
    const timespec wait{left / 1000, (left % 1000) * 1000000L};
    const gaicb* list[] = {&lookup_->request};
    (void)::gai_suspend(list, 1, &wait);  // woken early by a signal: the loop looks again
  }
  // Each connection looks the name up anew, as libcurl does once its cache has expired.
  std::unique_ptr<Lookup> done = std::move(lookup_);
  if (::gai_error(&done->request) != 0 || done->request.ar_result == nullptr) {
    return util::Fail("Could not resolve host: %s", target_.host);
  }
  return done->request.ar_result;
}

util::Status PlainHTTPClient::Connect(Clock::time_point start, Clock::time_point deadline) {
  sockaddr_storage literal{};
  addrinfo one{};
  addrinfo* found = nullptr;
  if (in_addr a4{}; ::inet_pton(AF_INET, target_.host.c_str(), &a4) == 1) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&literal);
    sin->sin_family = AF_INET;
    sin->sin_addr = a4;
    one.ai_family = AF_INET;
    one.ai_addrlen = sizeof(sockaddr_in);
  } else {
    auto resolved = Resolve(start, deadline);
    if (!resolved) return util::Fail(resolved.error());
    found = *resolved;
  }
  one.ai_addr = reinterpret_cast<sockaddr*>(&literal);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, [](addrinfo* a) {
    if (a != nullptr) ::freeaddrinfo(a);
  });
  const uint16_t port = htons(target_.port);
  bool timedOut = false;
  for (addrinfo* ai = found ? found : &one; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = port;
    else if (ai->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = port;
    else continue;
    util::UniqueFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) continue;
    // Reports are one small write each; libcurl turns Nagle's delay off too.
    const int on = 1;
    (void)::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      pollfd p{fd.Get(), POLLOUT, 0};
      int ready;
      do ready = ::poll(&p, 1, PollTimeout(deadline));
      while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        timedOut = true;
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (ready < 0 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) continue;
    }
    conn_ = std::move(fd);
    return {};
  }
  return util::Fail("Failed to connect to %s port %d after %d ms: %s", target_.host, target_.port, MillisSince(start),
                    timedOut ? "Timeout was reached" : "Couldn't connect to server");
}

util::Result<int> PlainHTTPClient::Post(std::string_view body) {
  const auto start = Clock::now();
  const auto deadline = start + timeout_;
  // A kept connection with something to read, or closed by the server, is of no more use.
  bool reused = false;
  if (conn_.Valid()) {
    pollfd p{conn_.Get(), POLLIN, 0};
    reused = ::poll(&p, 1, 0) == 0;
    if (!reused) conn_.Reset();
  }
  while (true) {
    if (!reused) {
      if (auto st = Connect(start, std::min(start + connectTimeout_, deadline)); !st) return util::Fail(st.error());
    }
    Exchange exchange;
    util::Result<int> status = Send(exchange, body, start, deadline);
    if (status) return status;
    conn_.Reset();
    // A kept connection that the server closed as the request went out is replaced once.
    if (!reused || !exchange.died) return status;
    reused = false;
  }
}

util::Result<int> PlainHTTPClient::Send(Exchange& e, std::string_view body, Clock::time_point start,
                                        Clock::time_point deadline) {
  const int fd = conn_.Get();
  const std::string length = std::to_string(body.size()) + "\r\n\r\n";
  iovec parts[] = {{head_.data(), head_.size()},
                   {const_cast<char*>(length.data()), length.size()},
                   {const_cast<char*>(body.data()), body.size()}};
  size_t first = 0;
  while (first < std::size(parts)) {
    if (parts[first].iov_len == 0) {
      first++;
      continue;
    }
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = std::size(parts) - first;
    // MSG_NOSIGNAL: a server gone away is an error of this report, not a SIGPIPE for the agent.
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, PollTimeout(deadline)) == 0) return TimedOut(e, start);
      continue;
    }
    if (n < 0) {
      e.died = true;
      return util::Fail("Send failure: %s", SystemText(errno));
    }
    for (size_t i = first; i < std::size(parts) && n > 0; ++i) {
      const size_t step = std::min(static_cast<size_t>(n), parts[i].iov_len);
      parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + step;
      parts[i].iov_len -= step;
      n -= static_cast<ssize_t>(step);
    }
  }

  // The answer is read into this buffer and dropped: a body of any size costs no memory. An
  // answer to a report is a few hundred bytes; a page of stack is all it needs.
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return TimedOut(e, start);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      const int err = errno;
      e.died = e.received == 0;
      return util::Fail("Recv failure: %s", SystemText(err));
    }
    if (n == 0) return AtEnd(e);
    // libcurl takes nothing but an HTTP/1.x status line for an answer.
    constexpr std::string_view kPrefix = "HTTP/";
    for (size_t i = e.received; i < kPrefix.size() && i - e.received < static_cast<size_t>(n); ++i) {
      const char c = buf[i - e.received];
      if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != kPrefix[i]) {
        return util::Fail("Received HTTP/0.9 when not allowed");
      }
    }
    e.received += static_cast<uint64_t>(n);
    const size_t used = e.Feed(buf, static_cast<size_t>(n));
    if (e.complete || e.parser.upgrade) {
      // Bytes past the answer, or a server that closes, leave the connection unusable.
      if (used < static_cast<size_t>(n) || e.parser.upgrade || ::http_should_keep_alive(&e.parser) == 0) conn_.Reset();
      return e.status;
    }
    if (HTTP_PARSER_ERRNO(&e.parser) != HPE_OK) return ParseError(e);
  }
}

util::Result<int> PlainHTTPClient::TimedOut(const Exchange& e, Clock::time_point start) {
  if (e.lengthKnown) {
    return util::Fail("Operation timed out after %d milliseconds with %d out of %d bytes received", MillisSince(start),
                      e.bodyBytes, e.length);
  }
  return util::Fail("Operation timed out after %d milliseconds with %d bytes received", MillisSince(start), e.bodyBytes);
}

util::Result<int> PlainHTTPClient::AtEnd(Exchange& e) {
  conn_.Reset();
  if (e.received == 0) {
    e.died = true;
    return util::Fail("Empty reply from server");
  }
  if (e.inHeaders) {
    // A complete status line is an answer to libcurl, even when its headers never end.
    if (e.statusLine) return static_cast<int>(e.parser.status_code);
    return util::Fail("Empty reply from server");
  }
  // A body that runs to the end of the connection ends here.
  (void)::http_parser_execute(&e.parser, &e.settings, nullptr, 0);
  if (e.complete) return e.status;
  if (e.lengthKnown) return util::Fail("transfer closed with %d bytes remaining to read", e.length - e.bodyBytes);
  return util::Fail("transfer closed with outstanding read data remaining");
}

util::Result<int> PlainHTTPClient::ParseError(const Exchange& e) {
  switch (HTTP_PARSER_ERRNO(&e.parser)) {
    case HPE_INVALID_CONTENT_LENGTH:
      return util::Fail("Invalid Content-Length: value");
    case HPE_INVALID_CHUNK_SIZE:
      return util::Fail("Illegal or missing hexadecimal sequence in chunked-encoding");
    case HPE_HEADER_OVERFLOW:
      return util::Fail("Too large response headers: %d > %d", e.received, kMaxResponseHeaders);
    case HPE_INVALID_STATUS:
    case HPE_CB_headers_complete:
      return util::Fail("Unsupported response code in HTTP response");
    case HPE_INVALID_VERSION:
      return util::Fail("Unsupported HTTP version in response");
    default:
      return util::Fail("Weird server reply: %s", ::http_errno_description(HTTP_PARSER_ERRNO(&e.parser)));
  }
}

}  // namespace vmq::metrics
