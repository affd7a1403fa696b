// jobgauge as the hosting server runs it: a real child, a real HTTP receiver on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <openssl/opensslv.h>

#include "test/program.h"
#include "util/process.h"
#include "test/temp_dir.h"

extern char** environ;

namespace vmq::metrics {
namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

// Receiver records every request and answers it with one status, or never answers.
// ListenOnLoopback opens a listening socket on 127.0.0.1 at a port of the kernel's choosing.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port = ntohs(addr.sin_port);
  return fd;
}

class Receiver {
 public:
  explicit Receiver(int status, bool answer = true) : status_(status), answer_(answer) {
    listen_ = ListenOnLoopback(port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~Receiver() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_, wake_[0], wake_[1]}) ::close(fd);
    for (int fd : held_) ::close(fd);
  }

  std::string URL(const std::string& path = "/__jobs__/metrics") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (true) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      HandleConnection(conn);
    }
  }

  // One request per connection; the answer closes it.
  void HandleConnection(int conn) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    size_t bodyLength = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        Parse(data.substr(0, headerEnd), bodyLength);
      }
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength) break;
    }
    {
      std::lock_guard lock(mu_);
      requests_.back().body = headerEnd == std::string::npos ? "" : data.substr(headerEnd + 4);
    }
    if (!answer_) {
      held_.push_back(conn);
      return;
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                               " Chosen\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(conn, answer.data(), answer.size());
    ::close(conn);
  }

  void Parse(const std::string& head, size_t& bodyLength) {
    Request r;
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    r.method = line.substr(0, line.find(' '));
    r.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    while (pos != std::string::npos && pos < head.size()) {
      const size_t next = head.find("\r\n", pos + 2);
      const std::string field = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const size_t colon = field.find(':');
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? "" : field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") bodyLength = std::stoul(value);
      r.headers.emplace_back(name, value);
      pos = next;
    }
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
  }

  int status_;
  bool answer_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::vector<int> held_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Request> requests_;
};

// PlainPeer answers whatever arrives first with plain HTTP bytes and closes, so that a TLS
// client fails its handshake at once.
class PlainPeer {
 public:
  PlainPeer() {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      char buf[4096];
      (void)!::read(conn, buf, sizeof buf);
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(conn, answer, sizeof answer - 1);
      ::close(conn);
    });
  }
  ~PlainPeer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct Outcome {
  int status = -1;  // exit status, or 1000 + signal
  std::string out, err;
  double seconds = 0;
};

// A child that ends at once may be gone before its sample is taken; the agent then says so on
// standard output ("Error gathering metrics: ...") and still reports. Tests of what else reaches
// standard output take those lines away.
std::string WithoutGatheringErrors(const std::string& out) {
  static const std::regex gathering("Error gathering metrics: [^\n]*\n");
  return std::regex_replace(out, gathering, "");
}

// RunJobgauge runs the agent with our environment, minus the METRICS_ and proxy variables,
// plus the given entries; through the program `wrapper` (and its arguments) when one is given.
Outcome RunJobgauge(const std::vector<std::string>& env, const std::vector<std::string>& args,
                    const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> full;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.starts_with("METRICS_") || lower.ends_with("_proxy")) continue;
    full.push_back(entry);
  }
  full.insert(full.end(), env.begin(), env.end());
  test::RunSpec spec{.program = test::BuiltProgram("jobgauge"), .args = args, .env = full, .timeLimit = std::chrono::seconds(40)};
  if (!wrapper.empty()) {
    spec.program = wrapper.front();
    spec.args.assign(wrapper.begin() + 1, wrapper.end());
    spec.args.push_back(test::BuiltProgram("jobgauge"));
    spec.args.insert(spec.args.end(), args.begin(), args.end());
  }
  const test::RunResult r = test::Run(spec);
  if (!r.error.empty()) ADD_FAILURE() << r.error;
  if (r.timedOut) ADD_FAILURE() << "jobgauge did not end";
  return Outcome{r.status, r.out, r.err, r.elapsed.count()};
}

// Log lines with their date and time replaced by "<time>".
std::string Unstamp(const std::string& log) {
  static const std::regex stamp(R"((^|\n)\[jobgauge\]:\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  return std::regex_replace(log, stamp, "$1[jobgauge]:<time> ");
}

constexpr char kSecret[] = "Zs3cr\"et\\42";

std::vector<std::string> Env(const std::string& server) {
  return {"METRICS_SERVER=" + server, std::string("METRICS_SECRET=") + kSecret};
}

void ExpectSecretNotShown(const Outcome& run) {
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find("Zs3cr"), std::string::npos) << text;
  }
}

TEST(JobgaugeStartTest, FailuresInStartOrder) {
  Receiver receiver(200);
  struct Case {
    std::vector<std::string> env, args;
    std::string message;
  } cases[] = {
      {{"METRICS_SECRET=x"}, {"true"}, "Need a METRICS_SERVER"},
      {{"METRICS_SERVER=", "METRICS_SECRET=x"}, {}, "Need a METRICS_SERVER"},
      {{"METRICS_SERVER=http://h/%zz"}, {}, "METRICS_SERVER is not a valid url: parse \"http://h/%zz\": invalid URL escape \"%zz\"\n"},
      {{"METRICS_SERVER=http://h/\x01"}, {"true"}, "METRICS_SERVER is not a valid url: parse \"http://h/\\x01\": invalid control character in URL\n"},
      {{"METRICS_SERVER=" + receiver.URL()}, {}, "Need a METRICS_SECRET"},
      {{"METRICS_SERVER=" + receiver.URL(), "METRICS_SECRET="}, {"true"}, "Need a METRICS_SECRET"},
      {Env(receiver.URL()), {}, "Not enough arguments. Need a command."},
      {Env(receiver.URL()), {"no-such-program-xyz", "a"},
       "Running [no-such-program-xyz a]\n[jobgauge]:<time> Error running subcommand: exec: \"no-such-program-xyz\": executable file not found in $PATH\n"},
      {Env(receiver.URL()), {"/dev/null"}, "Running [/dev/null]\n[jobgauge]:<time> Error running subcommand: fork/exec /dev/null: permission denied\n"},
  };
  for (const auto& c : cases) {
    Outcome run = RunJobgauge(c.env, c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(Unstamp(run.err), "[jobgauge]:<time> Metrics agent initializing\n[jobgauge]:<time> " + c.message +
                                    (c.message.ends_with("\n") ? "" : "\n"));
    EXPECT_EQ(run.out, "");
    ExpectSecretNotShown(run);
  }
  EXPECT_TRUE(receiver.Requests().empty());
}

// One job that ends at once: exactly one report, the exact body without a content type, and the
// child sees both variables present and empty.
TEST(JobgaugeReportTest, OneExactReportAndWipedVariables) {
  Receiver receiver(200);
  Outcome run = RunJobgauge(Env(receiver.URL()),
                        {"sh", "-c", "env | grep ^METRICS_ | sort; echo \"[$METRICS_SERVER][$METRICS_SECRET]\""});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(WithoutGatheringErrors(run.out), "METRICS_SECRET=\nMETRICS_SERVER=\n[][]\n");
  EXPECT_EQ(Unstamp(run.err),
            "[jobgauge]:<time> Metrics agent initializing\n"
            "[jobgauge]:<time> Running [sh -c env | grep ^METRICS_ | sort; echo \"[$METRICS_SERVER][$METRICS_SECRET]\"]\n");
  ExpectSecretNotShown(run);

  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/__jobs__/metrics");
  // Only what HTTP itself needs: no content type, no Expect, no chunked body.
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "accept", "content-length"}));
  const std::regex body(R"(\{"cpu":(0|[1-9][0-9]*(\.[0-9]+)?|0\.[0-9]+),"mem":(0|[1-9][0-9]*),"secret":"Zs3cr\\"et\\\\42"\})");
  EXPECT_TRUE(std::regex_match(r.body, body)) << r.body;
}

// The job may read what the agent's account may read of the agent: its environment block and
// its command line in /proc. Neither holds the address or the secret once the job runs, not even
// a second entry of the same name; the job gets both variables, empty, and the report still
// carries the secret.
TEST(JobgaugeSecretTest, JobCannotReadTheValuesFromTheAgent) {
  Receiver receiver(200);
  const std::string port = receiver.URL().substr(17, receiver.URL().find('/', 17) - 17);
  Outcome run = RunJobgauge({"METRICS_SERVER=" + receiver.URL(), "METRICS_SECRET=TOPSECRET",
                             "METRICS_SECRET=TOPSECRET2", "METRICS_SERVER=http://second.example.invalid/"},
                            {"sh", "-c", "tr \"\\0\" \"\\n\" </proc/$PPID/environ; tr \"\\0\" \"\\n\" </proc/$PPID/cmdline; "
                                         "echo job:; tr \"\\0\" \"\\n\" </proc/$$/environ | grep ^METRICS_"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& shown : {std::string("TOPSECRET"), receiver.URL(), port, std::string("second.example")}) {
    EXPECT_EQ(run.out.find(shown), std::string::npos) << shown << " in:\n" << run.out;
  }
  EXPECT_NE(run.out.find("\nMETRICS_SERVER=\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nMETRICS_SECRET=\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n" VMQ_BIN_DIR "/jobgauge\nsh\n-c\n"), std::string::npos) << run.out;
  const std::string shown = WithoutGatheringErrors(run.out);
  const std::string job = shown.substr(shown.find("job:\n"));
  EXPECT_EQ(job, "job:\nMETRICS_SERVER=\nMETRICS_SECRET=\nMETRICS_SECRET=\nMETRICS_SERVER=\n");
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"secret\":\"TOPSECRET\""), std::string::npos) << requests[0].body;
}

// Under an ordinary account, the job (same account as the agent) cannot read the agent's memory,
// where the secret stays while the job runs, nor its environment; its own /proc stays readable.
TEST(JobgaugeSecretTest, AgentMemoryIsClosedToTheJob) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as nobody";
  Receiver receiver(200);
  Outcome run = RunJobgauge(Env(receiver.URL()),
                            {"sh", "-c",
                             "for f in /proc/$PPID/mem /proc/$PPID/environ /proc/self/mem; do "
                             "if (exec 3<$f) 2>/dev/null; then echo $f open; else echo $f refused; fi; done"},
                            {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::regex want("/proc/[0-9]+/mem refused\n/proc/[0-9]+/environ refused\n/proc/self/mem open\n");
  EXPECT_TRUE(std::regex_match(WithoutGatheringErrors(run.out), want)) << run.out;
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST(JobgaugeReportTest, AnswerStatusDecidesSuccess) {
  struct Case {
    int status;
    std::string out;
  } cases[] = {
      {200, ""},
      {204, ""},
      {299, ""},
      {300, "Error sending metrics: Invalid response code: 300\n"},
      {404, "Error sending metrics: Invalid response code: 404\n"},
      {500, "Error sending metrics: Invalid response code: 500\n"},
  };
  for (const auto& c : cases) {
    Receiver receiver(c.status);
    Outcome run = RunJobgauge(Env(receiver.URL()), {"true"});
    EXPECT_EQ(run.status, 0);
    // A sample of a child that has already ended may fail; only the report's fate is fixed.
    std::string out = WithoutGatheringErrors(run.out);
    EXPECT_EQ(out, c.out) << c.status;
    EXPECT_EQ(receiver.Requests().size(), 1u);
  }
}

// The child's status does not become ours; a failed report does not stop the loop, and the
// next one follows after the period.
TEST(JobgaugeReportTest, FailingReportsRepeatUntilTheChildEnds) {
  Receiver receiver(500);
  Outcome run = RunJobgauge(Env(receiver.URL()), {"sh", "-c", "sleep 10.5; exit 3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Error sending metrics: Invalid response code: 500\n"
                     "Error sending metrics: Invalid response code: 500\n");
  EXPECT_EQ(Unstamp(run.err),
            "[jobgauge]:<time> Metrics agent initializing\n"
            "[jobgauge]:<time> Running [sh -c sleep 10.5; exit 3]\n"
            "[jobgauge]:<time> Error running subcommand: exit status 3\n");
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::regex body(R"(\{"cpu":[0-9.e-]+,"mem":[1-9][0-9]*,"secret":"Zs3cr\\"et\\\\42"\})");
  for (const auto& r : requests) EXPECT_TRUE(std::regex_match(r.body, body)) << r.body;
}

TEST(JobgaugeReportTest, ChildEndedBySignal) {
  Receiver receiver(200);
  Outcome run = RunJobgauge(Env(receiver.URL()), {"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(Unstamp(run.err).find("[jobgauge]:<time> Error running subcommand: signal: terminated\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST(JobgaugeReportTest, SilentServerIsCutOffByTheTimeLimit) {
  Receiver receiver(200, /*answer=*/false);
  Outcome run = RunJobgauge(Env(receiver.URL()), {"true"});
  EXPECT_EQ(run.status, 0);
  const std::regex out("(Error gathering metrics: [^\n]*\n)?Error sending metrics: Post \"" + receiver.URL() +
                       "\": Operation timed out after 50[0-9][0-9] milliseconds with 0 bytes received\n");
  EXPECT_TRUE(std::regex_match(run.out, out)) << run.out;
  EXPECT_GT(run.seconds, 4.9);
  EXPECT_LT(run.seconds, 8);
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

// An address that parses but names no usable transport passes start-up; every report fails
// while the job runs normally.
TEST(JobgaugeReportTest, UnusableSchemeFailsEveryReport) {
  struct Case {
    std::string server, error;
  } cases[] = {
      {"ftp://127.0.0.1:9/m", "Post \"ftp://127.0.0.1:9/m\": Protocol \"ftp\" not supported or disabled in libcurl"},
      {"file:///etc/passwd", "Post \"file:///etc/passwd\": Protocol \"file\" not supported or disabled in libcurl"},
      {"relative/path", "Post \"relative/path\": unsupported protocol scheme \"\""},
  };
  for (const auto& c : cases) {
    Outcome run = RunJobgauge(Env(c.server), {"sh", "-c", "echo job ran"});
    EXPECT_EQ(run.status, 0);
    // The child's line and ours may come in either order.
    std::string out = WithoutGatheringErrors(run.out);
    const std::string ours = "Error sending metrics: " + c.error + "\n";
    const size_t at = out.find(ours);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.erase(at, ours.size()), "job ran\n");
    EXPECT_EQ(Unstamp(run.err), "[jobgauge]:<time> Metrics agent initializing\n[jobgauge]:<time> Running [sh -c echo job ran]\n");
  }
}

// libcurl is loaded for the first report that needs it (an https address, or one reached
// through a proxy), once the job runs: when it cannot be loaded, that is the report's failure,
// and the job runs as usual. A plain-http address needs no libcurl at all.
TEST(JobgaugeReportTest, UnloadableClientFailsTheReportNotTheJob) {
  Receiver receiver(200);
  test::TempDir dir;
  const std::string junk = dir.File("libcurl.so.4", 0644, "not a library");
  const std::string libraryPath = "LD_LIBRARY_PATH=" + dir.path();
  for (const auto& env : {std::vector<std::string>{"METRICS_SERVER=https://127.0.0.1:9/m", "METRICS_SECRET=x", libraryPath},
                          std::vector<std::string>{"METRICS_SERVER=" + receiver.URL(), "METRICS_SECRET=x", libraryPath,
                                                   "http_proxy=http://127.0.0.1:9"}}) {
    Outcome run = RunJobgauge(env, {"sh", "-c", "echo job ran"});
    EXPECT_EQ(run.status, 0);
    std::string out = WithoutGatheringErrors(run.out);
    const std::string ours = "Error sending metrics: Unable to load libcurl: " + junk + ": ";
    const size_t at = out.find(ours);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.erase(at, out.find('\n', at) + 1 - at), "job ran\n");
    EXPECT_EQ(Unstamp(run.err), "[jobgauge]:<time> Metrics agent initializing\n[jobgauge]:<time> Running [sh -c echo job ran]\n");
  }
  EXPECT_TRUE(receiver.Requests().empty());

  std::vector<std::string> env = Env(receiver.URL());
  env.push_back(libraryPath);
  Outcome plain = RunJobgauge(env, {"true"});
  EXPECT_EQ(WithoutGatheringErrors(plain.out), "");
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST(JobgaugeReportTest, RefusedConnectionNamesTheAddress) {
  int port;
  {
    Receiver closed(200);  // take a free port, then close it again
    port = std::stoi(closed.URL().substr(17, 5));
  }
  const std::string url = "http://u:hunter2@127.0.0.1:" + std::to_string(port) + "/m";
  Outcome run = RunJobgauge(Env(url), {"true"});
  EXPECT_EQ(run.status, 0);
  const std::regex out("(Error gathering metrics: [^\n]*\n)?Error sending metrics: Post \"http://u:\\*\\*\\*@127\\.0\\.0\\.1:" +
                       std::to_string(port) + "/m\": Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(port) +
                       "[^\n]*\n");
  EXPECT_TRUE(std::regex_match(run.out, out)) << run.out;
  EXPECT_EQ(run.out.find("hunter2"), std::string::npos);
}

// TLS is set up in full, with OpenSSL's error texts, for an https address and for an http one
// sent through an https proxy; a peer that does not speak TLS fails the report.
TEST(JobgaugeReportTest, TLSFailuresAreNamed) {
  struct Case {
    std::string server, proxy;
  } cases[] = {
      {"https://127.0.0.1:PORT/m", ""},
      {"http://127.0.0.1:9/m", "http_proxy=https://127.0.0.1:PORT"},
  };
  for (const auto& c : cases) {
    PlainPeer peer;
    const std::string port = std::to_string(peer.port());
    std::vector<std::string> env = Env(std::regex_replace(c.server, std::regex("PORT"), port));
    if (!c.proxy.empty()) env.push_back(std::regex_replace(c.proxy, std::regex("PORT"), port));
    Outcome run = RunJobgauge(env, {"true"});
    EXPECT_EQ(run.status, 0);
    std::string out = WithoutGatheringErrors(run.out);
    const std::string url = std::regex_replace(c.server, std::regex("PORT"), port);
    EXPECT_EQ(out, "Error sending metrics: Post \"" + url + "\": OpenSSL/" OPENSSL_VERSION_STR ": "
                   "error:0A00010B:SSL routines::wrong version number\n");
  }
}

// Request's short form for comparing transports: method, target, header names, body.
std::string Summary(const Request& r) {
  std::string names;
  for (const auto& h : r.headers) names += (names.empty() ? "" : ",") + h.first;
  return r.method + " " + r.target + " " + names + " " + r.body;
}

std::string ReportRegex(const std::string& target, const std::string& headers) {
  return "POST " + target + " " + headers + R"( \{"cpu":[0-9.e-]+,"mem":[0-9]+,"secret":"Zs3cr\\"et\\\\42"\})";
}

// The agent's own client for a plain-http receiver and libcurl for the same receiver reached
// through a proxy give the same report and the same outcomes.
TEST(JobgaugeTransportTest, PlainReceiverAndProxyAlike) {
  for (int status : {200, 500}) {
    const std::string want = status == 200 ? "" : "Error sending metrics: Invalid response code: 500\n";
    Receiver direct(status);
    Outcome run = RunJobgauge(Env(direct.URL()), {"true"});
    EXPECT_EQ(WithoutGatheringErrors(run.out), want);
    ASSERT_EQ(direct.Requests().size(), 1u);
    EXPECT_TRUE(std::regex_match(Summary(direct.Requests()[0]),
                                 std::regex(ReportRegex("/__jobs__/metrics", "host,accept,content-length"))))
        << Summary(direct.Requests()[0]);

    Receiver proxy(status);
    std::vector<std::string> env = Env("http://metrics.invalid/__jobs__/metrics");
    env.push_back("http_proxy=" + proxy.URL(""));
    run = RunJobgauge(env, {"true"});
    EXPECT_EQ(WithoutGatheringErrors(run.out), want);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(std::regex_match(
        Summary(proxy.Requests()[0]),
        std::regex(ReportRegex("http://metrics\\.invalid/__jobs__/metrics", "host,accept,proxy-connection,content-length"))))
        << Summary(proxy.Requests()[0]);
  }
}

// An https receiver is reached through libcurl as before, with the system's trust: a
// certificate it does not know fails the report; trusted (in a mount namespace of the agent's
// own, where the system bundle is the test's certificate), the report goes through.
TEST(JobgaugeTransportTest, HttpsReceiverAsBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to trust a test certificate in a mount namespace";
  test::TempDir dir;
  const std::string key = dir / "key.pem", cert = dir / "cert.pem";
  const test::RunResult made = test::Run({"openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                                      "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-addext",
                                                      "subjectAltName=IP:127.0.0.1", "-days", "1"}});
  ASSERT_EQ(made.status, 0) << made.error << made.err;
  const std::string script = dir.File("receiver.py", 0644, R"(import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        print(self.command, self.path, ",".join(k.lower() for k in self.headers.keys()), body, flush=True)
        self.send_response(int(sys.argv[3]))
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = context.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)");
  const std::vector<std::string> trusted = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                            "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"", cert};
  struct Case {
    int status;
    bool trust;
    std::string out;
  } cases[] = {
      {200, true, ""},
      {500, true, "Error sending metrics: Invalid response code: 500\n"},
      {200, false, "Error sending metrics: Post \"https://127.0.0.1:PORT/__jobs__/metrics\": SSL certificate problem: self-signed certificate\n"},
  };
  for (const auto& c : cases) {
    auto out = util::Pipe::Make();
    ASSERT_TRUE(out.has_value());
    auto receiver = util::Child::Start({"python3", {script, cert, key, std::to_string(c.status)}, std::nullopt, 0, out->write.Get(), 2});
    out->write.Reset();
    ASSERT_TRUE(receiver.has_value());
    std::FILE* lines = ::fdopen(out->read.Release(), "r");
    char line[4096];
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
    const std::string port = std::string(line, std::strcspn(line, "\n"));
    Outcome run = RunJobgauge(Env("https://127.0.0.1:" + port + "/__jobs__/metrics"), {"true"},
                              c.trust ? trusted : std::vector<std::string>{});
    ASSERT_TRUE(receiver->Kill(SIGTERM));
    (void)receiver->Wait();  // ended by the signal
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(WithoutGatheringErrors(run.out), std::regex_replace(c.out, std::regex("PORT"), port)) << c.status;
    std::vector<std::string> requests;
    while (std::fgets(line, sizeof line, lines) != nullptr) requests.emplace_back(line, std::strcspn(line, "\n"));
    std::fclose(lines);
    ASSERT_EQ(requests.size(), c.trust ? 1u : 0u);
    if (c.trust) {
      EXPECT_TRUE(std::regex_match(requests[0], std::regex(ReportRegex("/__jobs__/metrics", "host,accept,content-length"))))
          << requests[0];
    }
  }
}

}  // namespace
}  // namespace vmq::metrics
