// The two clients that carry reports, the agent's own and libcurl, held to the same outcomes by
// real servers on loopback that answer as well-behaved and hostile metrics receivers do.
#include "metrics/metrics_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "metrics/plain_http_client.h"
#include "metrics/proxy_environment.h"

namespace vmq::metrics {
namespace {

// Under ThreadSanitizer no host name is looked up: getaddrinfo_a's helper thread is started
// inside glibc, where the sanitizer cannot see it, and that thread's first allocation crashes.
#if defined(__SANITIZE_THREAD__)
constexpr bool kHostNamesLookedUp = false;
#else
constexpr bool kHostNamesLookedUp = true;
#endif

using std::chrono::milliseconds;

// Peer is a server on 127.0.0.1 that hands every connection it accepts to a script, each on a
// thread of its own. Scripts end when the peer is destroyed: their reads see the end and their
// waits (Pause) return false.
class Peer {
 public:
  using Script = std::function<void(int conn, Peer& peer)>;

  explicit Peer(Script script, int backlog = 16) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, backlog) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    if (script_) acceptor_ = std::thread([this] { Accept(); });
  }
  ~Peer() {
    (void)!::write(stop_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : conns_) ::close(fd);
    for (int fd : {listen_, stop_[0], stop_[1]}) ::close(fd);
  }

  int port() const { return port_; }
  std::string URL(const std::string& path = "/__jobs__/metrics") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Connections() {
    std::lock_guard lock(mu_);
    return static_cast<int>(conns_.size());
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // ReadRequest reads one request (its head and its Content-Length body) and records it;
  // false at the end of the connection.
  bool ReadRequest(int conn) {
    std::string data;
    char buf[4096];
    size_t end = std::string::npos;
    size_t want = 0;
    while (end == std::string::npos || data.size() < end + 4 + want) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
      if (end == std::string::npos && (end = data.find("\r\n\r\n")) != std::string::npos) {
        static const std::regex length("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
        std::smatch m;
        const std::string head = data.substr(0, end + 2);
        if (std::regex_search(head, m, length)) want = std::stoul(m[1]);
      }
    }
    std::lock_guard lock(mu_);
    requests_.push_back(data);
    return true;
  }
  static void Write(int conn, std::string_view data) { (void)!::send(conn, data.data(), data.size(), MSG_NOSIGNAL); }
  // Pause waits, and is false when the peer is being destroyed.
  bool Pause(milliseconds time) {
    pollfd p{stop_[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(time.count())) == 0;
  }

 private:
  void Accept() {
    while (true) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::lock_guard lock(mu_);
      conns_.push_back(conn);
      threads_.emplace_back([this, conn] { script_(conn, *this); });
    }
  }

  Script script_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
};

// Answer is a script that answers every request of a connection with the same bytes.
Peer::Script Answer(std::string answer) {
  return [answer](int conn, Peer& peer) {
    while (peer.ReadRequest(conn)) Peer::Write(conn, answer);
  };
}

// AnswerAndClose answers the first request of each connection and closes it.
Peer::Script AnswerAndClose(std::string answer) {
  return [answer](int conn, Peer& peer) {
    if (peer.ReadRequest(conn)) Peer::Write(conn, answer);
    ::shutdown(conn, SHUT_RDWR);
  };
}

constexpr char kOK[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

const job_metrics::JobMetricsUpdateRequest kReport{12.5, 8503296, "s3cret"};

// Reports sends count reports through one client and returns what each came to: "" for
// success, else the error text.
std::vector<std::string> Reports(const std::string& server, Transport transport, int count,
                                 milliseconds timeout = milliseconds(1000)) {
  auto url = ParseMetricsURL(server);
  EXPECT_TRUE(url.has_value());
  auto client = MetricsClient::NewMetricsClient(*url, timeout, transport);
  EXPECT_TRUE(client.has_value()) << client.error().Message();
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    auto st = client->sendMetrics(*url, kReport);
    out.push_back(st ? "" : st.error().Message());
  }
  return out;
}

const Transport kBoth[] = {Transport::kChosen, Transport::kLibcurl};
const char* Name(Transport t) { return t == Transport::kChosen ? "own client" : "libcurl"; }

// Every hostile receiver of the table gets two reports through one client of each kind; both
// kinds must come to the same outcomes, and every outcome must be the one given ("" for
// success; "URL" stands for the quoted address; a regular expression where libcurl puts
// numbers that vary).
TEST(MetricsClientTest, HostileReceiversGiveTheSameOutcomesOnBothPaths) {
  const std::string tenMB = "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n" + std::string(10485760, 'x');
  std::string endlessHead = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 400; ++i) endlessHead += "X-Filler: " + std::string(1000, 'y') + "\r\n";
  struct Case {
    std::string name;
    Peer::Script script;
    std::vector<std::string> want;
    int connections = -1;  // connections the two reports take, when that is part of the case
  } cases[] = {
      {"kept connection", Answer(kOK), {"", ""}, 1},
      {"closes mid-response", AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
       {"URL: transfer closed with 7 bytes remaining to read", "URL: transfer closed with 7 bytes remaining to read"}},
      {"closes in a chunked body", AnswerAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
       {"URL: transfer closed with outstanding read data remaining",
        "URL: transfer closed with outstanding read data remaining"}},
      {"never answers",
       [](int conn, Peer& peer) {
         if (peer.ReadRequest(conn)) (void)peer.Pause(milliseconds(10000));
       },
       {"URL: Operation timed out after 1[0-9]{3} milliseconds with 0 bytes received",
        "URL: Operation timed out after 1[0-9]{3} milliseconds with 0 bytes received"}},
      {"headers slower than the limit",
       [](int conn, Peer& peer) {
         if (!peer.ReadRequest(conn)) return;
         Peer::Write(conn, "HTTP/1.1 200 OK\r\n");
         (void)peer.Pause(milliseconds(10000));
       },
       {"URL: Operation timed out after 1[0-9]{3} milliseconds with 0 bytes received",
        "URL: Operation timed out after 1[0-9]{3} milliseconds with 0 bytes received"}},
      {"body slower than the limit",
       [](int conn, Peer& peer) {
         if (!peer.ReadRequest(conn)) return;
         Peer::Write(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
         while (peer.Pause(milliseconds(100))) Peer::Write(conn, "x");
       },
       {"URL: Operation timed out after 1[0-9]{3} milliseconds with [0-9] out of 100 bytes received",
        "URL: Operation timed out after 1[0-9]{3} milliseconds with [0-9] out of 100 bytes received"}},
      {"body longer than its length", Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"), {"", ""}, 2},
      {"chunked body", Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"), {"", ""}, 1},
      {"1xx then 200",
       Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
       {"", ""}, 1},
      {"3xx is not followed", Answer("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"),
       {"Invalid response code: 302", "Invalid response code: 302"}, 1},
      {"10 MB body", Answer(tenMB), {"", ""}, 1},
      {"body to the end of the connection", AnswerAndClose("HTTP/1.0 200 OK\r\n\r\nbody"), {"", ""}, 2},
      {"headers without an end, then closed", AnswerAndClose("HTTP/1.1 200 OK\r\nX: y\r\n"), {"", ""}, 2},
      {"headers without an end", AnswerAndClose(endlessHead),
       {"URL: Too large response headers: [0-9]+ > 307200", "URL: Too large response headers: [0-9]+ > 307200"}},
      {"first line without an end", AnswerAndClose("HTTP/1.1 200 OK"),
       {"URL: Empty reply from server", "URL: Empty reply from server"}},
      {"empty reply", AnswerAndClose(""), {"URL: Empty reply from server", "URL: Empty reply from server"}},
      {"only an interim answer", AnswerAndClose("HTTP/1.1 100 Continue\r\n\r\n"),
       {"URL: Empty reply from server", "URL: Empty reply from server"}},
      {"not HTTP", AnswerAndClose("hello there\r\n\r\n"),
       {"URL: Received HTTP/0.9 when not allowed", "URL: Received HTTP/0.9 when not allowed"}},
      {"bad length", AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"),
       {"URL: Invalid Content-Length: value", "URL: Invalid Content-Length: value"}},
      {"bad chunk", AnswerAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       {"URL: Illegal or missing hexadecimal sequence in chunked-encoding",
        "URL: Illegal or missing hexadecimal sequence in chunked-encoding"}},
      // The server closes the kept connection as the next request arrives: it is replaced once.
      {"kept connection closed under the request",
       [](int conn, Peer& peer) {
         if (peer.ReadRequest(conn)) Peer::Write(conn, kOK);
         if (peer.ReadRequest(conn)) ::shutdown(conn, SHUT_RDWR);
       },
       {"", ""}, 2},
  };
  for (auto& c : cases) {
    for (Transport transport : kBoth) {
      Peer peer(c.script);
      const std::vector<std::string> got = Reports(peer.URL(), transport, 2);
      ASSERT_EQ(got.size(), c.want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        const std::string want = std::regex_replace(c.want[i], std::regex("^URL"), "Post \"" + std::regex_replace(peer.URL(), std::regex("\\."), "\\.") + "\"");
        EXPECT_TRUE(std::regex_match(got[i], std::regex(want))) << c.name << ", " << Name(transport) << ", report " << i
                                                                << ": " << got[i];
      }
      if (c.connections >= 0) {
        EXPECT_EQ(peer.Connections(), c.connections) << c.name << ", " << Name(transport);
      }
    }
  }
}

TEST(MetricsClientTest, ConnectFailuresAreNamedAsLibcurlNamesThem) {
  for (Transport transport : kBoth) {
    int port;
    {
      Peer closed(nullptr);
      port = closed.port();
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/m";
    const std::vector<std::string> got = Reports(refused, transport, 1);
    EXPECT_TRUE(std::regex_match(got[0], std::regex("Post \"http://127\\.0\\.0\\.1:" + std::to_string(port) +
                                                    "/m\": Failed to connect to 127\\.0\\.0\\.1 port " +
                                                    std::to_string(port) + " after [0-9]+ ms: Couldn't connect to server")))
        << Name(transport) << ": " << got[0];

    // A listener whose queue is full lets a connection wait for ever.
    Peer full(nullptr, 0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(full.port()));
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      queued.push_back(fd);
    }
    const std::vector<std::string> slow = Reports(full.URL("/m"), transport, 1, milliseconds(5000));
    EXPECT_TRUE(std::regex_match(slow[0], std::regex("Post \"http://127\\.0\\.0\\.1:" + std::to_string(full.port()) +
                                                     "/m\": Failed to connect to 127\\.0\\.0\\.1 port " +
                                                     std::to_string(full.port()) + " after 30[0-9][0-9] ms: Timeout was reached")))
        << Name(transport) << ": " << slow[0];
    for (int fd : queued) ::close(fd);

    if (!kHostNamesLookedUp) continue;
    const std::vector<std::string> unknown = Reports("http://no-such-host.invalid/m", transport, 1);
    EXPECT_EQ(unknown[0], "Post \"http://no-such-host.invalid/m\": Could not resolve host: no-such-host.invalid")
        << Name(transport);
  }
}

// The request on the wire is libcurl's, byte for byte, for every form of address the own client
// takes.
TEST(MetricsClientTest, RequestOnTheWireIsLibcurls) {
  Peer peer(AnswerAndClose(kOK));
  const std::string port = std::to_string(peer.port());
  const std::string addresses[] = {
      "http://127.0.0.1:" + port + "/__jobs__/metrics",
      "http://127.0.0.1:" + port,
      "http://127.0.0.1:" + port + "?x=1&y",
      "http://127.0.0.1:" + port + "/p?",
      "http://u:p%40ss@127.0.0.1:" + port + "/m",
      "http://u@127.0.0.1:" + port + "/m",
      "http://:pw@127.0.0.1:" + port + "/m",
      "http://localhost:" + port + "/m#fragment",
      "HTTP://LOCALHOST:" + port + "/%7Ex/a.b/",
  };
  for (const std::string& address : addresses) {
    auto url = ParseMetricsURL(address);
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(MetricsClient::UsesLibcurl(*url)) << address;
    if (!kHostNamesLookedUp && address.find("127.0.0.1") == std::string::npos) continue;
    std::vector<std::string> sent;
    for (Transport transport : kBoth) {
      EXPECT_EQ(Reports(address, transport, 1), std::vector<std::string>{""}) << address << ", " << Name(transport);
      sent.push_back(peer.Requests().back());
    }
    EXPECT_EQ(sent[0], sent[1]) << address;
  }
  EXPECT_EQ(peer.Requests().front(),
            "POST /__jobs__/metrics HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nAccept: */*\r\nContent-Length: 44\r\n\r\n{\"cpu\":12.5,\"mem\":8503296,\"secret\":\"s3cret\"}");
}

// ScopedEnv sets variables for one test and puts back what was there.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Which addresses the own client takes; the rest go to libcurl as they always did.
TEST(MetricsClientTest, OwnClientOnlyWhereItSendsWhatLibcurlWould) {
  struct Case {
    std::string address;
    std::vector<std::pair<std::string, std::string>> env;
    bool libcurl;
  } cases[] = {
      {"http://127.0.0.1:3939/__jobs__/metrics", {}, false},
      {"http://[::1]:3939/m", {}, true},
      {"http://metrics-host.internal/m", {}, false},
      {"https://127.0.0.1:3939/m", {}, true},
      {"ftp://127.0.0.1/m", {}, true},
      {"http://127.1:3939/m", {}, true},
      {"http://0x7f.0.0.1/m", {}, true},
      {"http://[0:0::1]/m", {}, true},
      {"http://host./m", {}, true},
      {"http://h_x/m", {}, true},
      {"http://127.0.0.1:080/m", {}, true},
      {"http://127.0.0.1:/m", {}, true},
      {"http://127.0.0.1/a/../m", {}, true},
      {"http://127.0.0.1/a/./m", {}, true},
      {"http://u%00x@127.0.0.1/m", {}, true},
      {"http://127.0.0.1/m", {{"http_proxy", "http://proxy.internal:3128"}}, true},
      {"http://127.0.0.1/m", {{"HTTP_PROXY", "http://proxy.internal:3128"}}, false},
      {"http://127.0.0.1/m", {{"http_proxy", ""}}, false},
      {"http://127.0.0.1/m", {{"https_proxy", "http://proxy.internal:3128"}}, false},
      {"http://127.0.0.1/m", {{"all_proxy", "socks5://proxy.internal"}}, true},
      {"http://127.0.0.1/m", {{"ALL_PROXY", "http://proxy.internal:3128"}}, true},
      {"http://127.0.0.1/m", {{"http_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1"}}, false},
      {"http://127.0.0.1/m", {{"http_proxy", "http://p:1"}, {"NO_PROXY", "127.0.0.0/8"}}, false},
      {"http://127.0.0.1/m", {{"http_proxy", "http://p:1"}, {"no_proxy", "localhost"}}, true},
      {"http://metrics.example.internal/m", {{"http_proxy", "http://p:1"}, {"no_proxy", "example.internal"}}, false},
      {"http://metrics-host.internal/m", {{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    auto url = ParseMetricsURL(c.address);
    ASSERT_TRUE(url.has_value()) << c.address;
    EXPECT_EQ(MetricsClient::UsesLibcurl(*url), c.libcurl) << c.address << " with " << c.env.size() << " variables";
  }
}

// The no_proxy list is read as libcurl reads it: each case is put to libcurl itself, with a
// proxy on loopback that records what reaches it, beside the reading of our own.
TEST(ProxyEnvironmentTest, NoProxyIsReadAsLibcurlReadsIt) {
  Peer proxy(AnswerAndClose(kOK));
  Peer server(AnswerAndClose(kOK));
  const std::string noProxies[] = {
      "127.0.0.1", "127.0.0.2", "127.0.0.0/8", "127.0.0.1/32", "127.0.0.2/0", "10.0.0.0/8", "localhost",
      "*", "other, 127.0.0.1", "other 127.0.0.1", ",,127.0.0.1,,", "127.0.0.1:" + std::to_string(server.port()),
      ".0.0.1", "0.0.1", "127.0.0.1/33", "",
  };
  for (const std::string& noProxy : noProxies) {
    ScopedEnv env({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}, {"no_proxy", noProxy}});
    const size_t before = proxy.Requests().size();
    EXPECT_EQ(Reports(server.URL(), Transport::kLibcurl, 1), std::vector<std::string>{""}) << noProxy;
    const bool libcurlUsedProxy = proxy.Requests().size() > before;
    EXPECT_EQ(ProxyFromEnvironmentApplies("http", "127.0.0.1"), libcurlUsedProxy) << "no_proxy=" << noProxy;
  }
  // Names: the same without a proxy to reach, by the list alone.
  struct Case {
    std::string list, host;
    bool match;
  } names[] = {
      {"example.internal", "example.internal", true},  {"example.internal", "www.example.internal", true},
      {"example.internal", "nonexample.internal", false}, {".example.internal", "www.example.internal", true},
      {"example.internal.", "EXAMPLE.internal", true},  {"www.example.internal", "example.internal", false},
      {"a, b ,example.internal", "example.internal", true},
  };
  for (const auto& c : names) EXPECT_EQ(NoProxyMatches(c.list, c.host), c.match) << c.list << " / " << c.host;
}

}  // namespace
}  // namespace vmq::metrics
