#include "launcher/client.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "launcher/config.h"
#include "launcher/test_launcher_process.h"
#include "launcher_manager/ca.h"
#include "launcher_manager/test_shell.h"

namespace vmq::launcher {
namespace {

namespace lt = launcher_manager::testing;
using std::chrono::system_clock;

const std::string kScript = VMQ_SOURCE_DIR "/src/launcher/testdata/test_launcher.py";
const std::string kUser = "rs connect";

class LauncherClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = lt::MakeTempDir("launcher_client");
    lt::Shell("cd " + dir +
              " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signing.pem"
              " && openssl pkey -in signing.pem -pubout -out signing.pub");
    // The line feed belongs to the key.
    lt::WriteFile(dir + "/cookie-key", "3f0c2a9e-5d7b-4c1e-9a8f-0b6d2e4c7a91\n");
    lt::WriteFile(dir + "/wrong-key", "3f0c2a9e-5d7b-4c1e-9a8f-0b6d2e4c7a91");
    signingKey = lt::ReadFile(dir + "/signing.pem");
  }
  static void TearDownTestSuite() { lt::RemoveTree(dir); }

  static std::unique_ptr<SigningClient> clientWithTestKey(const std::string& cookieFile, const std::string& caFile) {
    auto c = NewClientWithKey(signingKey, kUser, cookieFile, caFile);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : nullptr;
  }

  static std::string dir;
  static std::string signingKey;
};
std::string LauncherClientTest::dir;
std::string LauncherClientTest::signingKey;

std::string hostName() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, HOST_NAME_MAX);
  return host;
}

TEST(LauncherConfig, URLAndCluster) {
  Config c{.URL = "https://vm:5559", .Cluster = "Kubernetes", .TraceNewJobs = true};
  EXPECT_EQ(c.NewURL("/jobs/7"), "https://vm:5559/jobs/7");
  EXPECT_TRUE(c.Kubernetes());
  for (const char* other : {"Local", "kubernetes", ""}) {
    EXPECT_FALSE((Config{.URL = "", .Cluster = other}.Kubernetes())) << other;
  }
}

TEST(LauncherWire, DatesAndEscaping) {
  EXPECT_EQ(HTTPDate(system_clock::from_time_t(1614849630)), "Thu, 04 Mar 2021 09:20:30 GMT");
  EXPECT_EQ(HTTPDate(system_clock::from_time_t(0) + std::chrono::milliseconds(999)), "Thu, 01 Jan 1970 00:00:00 GMT");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"rs connect", "rs%20connect"},
      {"Thu, 04 Mar 2021 09:25:30 GMT", "Thu%2C%2004%20Mar%202021%2009%3A25%3A30%20GMT"},
      {"ab+/c==", "ab%2B%2Fc%3D%3D"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"é|%", "%C3%A9%7C%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

// The signature and the cookie MAC are checked against the openssl command line.
TEST_F(LauncherClientTest, AuthenticateSignsDateAndBodyAndAddsTheCookie) {
  auto c = clientWithTestKey(dir + "/cookie-key", "");
  ASSERT_TRUE(c);
  const auto now = system_clock::from_time_t(1614849630) + std::chrono::milliseconds(250);
  const std::string date = "Thu, 04 Mar 2021 09:20:30 GMT";
  const std::string expires = "Thu, 04 Mar 2021 09:25:30 GMT";
  auto opensslSign = [&](const std::string& bytes) {
    lt::WriteFile(dir + "/signed", bytes);
    auto r = lt::Shell("openssl dgst -sha256 -sign " + dir + "/signing.pem " + dir + "/signed | base64 -w0");
    return r.output;
  };
  lt::WriteFile(dir + "/mac-input", kUser + expires);
  std::string mac = lt::Shell("openssl dgst -sha256 -mac HMAC -macopt hexkey:$(xxd -p -c 256 " + dir +
                              "/cookie-key) -binary " + dir + "/mac-input | base64 -w0").output;
  ASSERT_EQ(mac.size(), 44u);

  Request post{.method = "POST", .url = "http://launcher/jobs", .header = {}, .body = std::string("{\"a\":1}\n\0x", 10)};
  post.header.Set("Date", "yesterday");
  post.header.Set("Content-Type", "text/plain");
  post.header.Set("Cookie", "session=abc");
  ASSERT_TRUE(c->Authenticate(post, now));
  EXPECT_EQ(post.header.Values("Date"), std::vector<std::string>{date});
  EXPECT_EQ(post.header.Values("Content-Type"), std::vector<std::string>{"application/json"});
  std::string sig = post.header.Get("X-VM-Message-Signature");
  EXPECT_EQ(sig.size(), 344u);
  EXPECT_EQ(sig, opensslSign(date + "\n" + *post.body));
  EXPECT_EQ(post.header.Values("Cookie"),
            std::vector<std::string>{"session=abc; user-id=rs%20connect|" + QueryEscape(expires) + "|" + QueryEscape(mac)});

  Request get{.method = "GET", .url = "http://launcher/status", .header = {}, .body = std::nullopt};
  auto plain = clientWithTestKey("", "");
  ASSERT_TRUE(plain->Authenticate(get, now));
  EXPECT_FALSE(get.header.Has("Content-Type"));
  EXPECT_FALSE(get.header.Has("Cookie"));
  EXPECT_EQ(get.header.Get("X-VM-Message-Signature"), opensslSign(date + "\n"));
}

TEST_F(LauncherClientTest, PlainHttpRequestsPassTheLaunchersChecks) {
  testing::TestLauncher withCookie, withoutCookie, wrongKey;
  ASSERT_TRUE(withCookie.Start(kScript, {"--public-key", dir + "/signing.pub", "--cookie-key", dir + "/cookie-key", "--user", kUser}));
  ASSERT_TRUE(withoutCookie.Start(kScript, {"--public-key", dir + "/signing.pub"}));
  ASSERT_TRUE(wrongKey.Start(kScript, {"--public-key", dir + "/signing.pub", "--cookie-key", dir + "/wrong-key"}));
  auto cookieClient = clientWithTestKey(dir + "/cookie-key", "");
  auto plainClient = clientWithTestKey("", "");
  auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/jobs"; };
  static const char kBody[] = "{\"name\":\"caf\xC3\xA9\",\"raw\":\"\0\x01\xff\"}\n";
  const std::string body(kBody, sizeof kBody - 1);

  const struct {
    SigningClient* c;
    int port;
    std::string method;
    std::optional<std::string> body;
    int status;
    std::string contentType;
  } cases[] = {
      {cookieClient.get(), withCookie.Port(), "POST", body, 200, "application/json"},
      {cookieClient.get(), withCookie.Port(), "GET", std::nullopt, 200, "none"},
      {cookieClient.get(), withCookie.Port(), "PUT", std::string(), 200, "application/json"},
      {plainClient.get(), withoutCookie.Port(), "POST", body, 200, "application/json"},
      {plainClient.get(), withoutCookie.Port(), "DELETE", std::nullopt, 200, "none"},
      {plainClient.get(), withCookie.Port(), "GET", std::nullopt, 401, "none"},
      {cookieClient.get(), wrongKey.Port(), "GET", std::nullopt, 401, "none"},
  };
  for (const auto& tc : cases) {
    Request r{.method = tc.method, .url = url(tc.port), .header = {}, .body = tc.body};
    auto resp = tc.c->Do(r);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->statusCode, tc.status) << tc.method << " " << resp->body;
    EXPECT_EQ(resp->header.Get("X-Seen-Method"), tc.method);
    EXPECT_EQ(resp->header.Get("X-Seen-Content-Type"), tc.contentType) << tc.method;
    if (tc.status == 200) {
      EXPECT_EQ(resp->body, tc.body.value_or("")) << tc.method;
    }
    if (tc.c == plainClient.get()) {
      EXPECT_EQ(resp->header.Get("X-Seen-Cookie"), "none");
    }
  }
  Request r{.method = "GET", .url = url(wrongKey.Port()), .header = {}, .body = std::nullopt};
  EXPECT_EQ(cookieClient->Do(r)->body, "bad cookie mac");
}

TEST_F(LauncherClientTest, ManyThreadsShareOneClient) {
  testing::TestLauncher l;
  ASSERT_TRUE(l.Start(kScript, {"--public-key", dir + "/signing.pub", "--cookie-key", dir + "/cookie-key"}));
  auto c = clientWithTestKey(dir + "/cookie-key", "");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string body = "{\"thread\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        Request r{.method = "POST", .url = "http://127.0.0.1:" + std::to_string(l.Port()) + "/x", .header = {}, .body = body};
        auto resp = c->Do(r);
        if (resp && resp->statusCode == 200 && resp->body == body) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 15);
}

TEST_F(LauncherClientTest, TransportErrorsNameTheRequest) {
  auto c = clientWithTestKey("", "");
  Request r{.method = "POST", .url = "http://127.0.0.1:1/jobs", .header = {}, .body = std::nullopt};
  auto resp = c->Do(r);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message().rfind("Post \"http://127.0.0.1:1/jobs\": ", 0), 0u) << resp.error().Message();

  auto missingCookie = NewClientWithKey(signingKey, kUser, dir + "/absent", "");
  ASSERT_FALSE(missingCookie);
  EXPECT_EQ(missingCookie.error().Message(), "open " + dir + "/absent: no such file or directory");

  // The launcher's account owns its folder: a link there is never read through, and a FIFO
  // does not hang the server.
  const std::string link = dir + "/linked-key", fifo = dir + "/fifo-key";
  ASSERT_EQ(::symlink("/etc/passwd", link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto linked = NewClientWithKey(signingKey, kUser, link, "");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Message(), "open " + link + ": is a symbolic link");
  auto piped = NewClientWithKey(signingKey, kUser, fifo, "");
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().Message(), "read " + fifo + ": not a regular file");
}

// libcurl is loaded by name when the first request is sent, never when a client is made: a
// program that makes a client and sends nothing (vmqadmin launcher) does not load it. A new
// process (a death test) is the only one that has not loaded it yet.
TEST_F(LauncherClientTest, LibcurlIsLoadedByTheFirstRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto loaded = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  };
  auto child = [&] {
    std::string seen;
    {
      auto c = clientWithTestKey(dir + "/cookie-key", "");
      seen += loaded() ? "made: loaded\n" : "made: not loaded\n";
      testing::TestLauncher l;
      if (l.Start(kScript,
                  {"--public-key", dir + "/signing.pub", "--cookie-key", dir + "/cookie-key", "--user", kUser})) {
        Request r{.method = "GET", .url = "http://127.0.0.1:" + std::to_string(l.Port()) + "/jobs", .header = {},
                  .body = std::nullopt};
        auto resp = c->Do(r);
        seen += resp ? "sent: " + std::to_string(resp->statusCode) : "sent: " + resp.error().Message();
        seen += loaded() ? ", loaded\n" : ", not loaded\n";
      }
    }
    std::fputs(seen.c_str(), stderr);
    lt::RemoveTree(dir);  // the child's own suite directory: it ends before TearDownTestSuite
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "made: not loaded\nsent: 200, loaded\n");
}

// A libcurl that cannot be loaded fails each request with the reason, after signing and before
// sending, and the process goes on. A file named libcurl.so.4 earlier on the library search path,
// which a process reads when it starts, stands in for a broken one.
TEST_F(LauncherClientTest, UnloadableLibcurlFailsTheRequestNotTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string libs = dir + "/libs";
  lt::Shell("mkdir -p " + libs);
  lt::WriteFile(libs + "/libcurl.so.4", "not a library");
  const char* before = getenv("LD_LIBRARY_PATH");
  const std::string saved = before ? before : "";
  setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
  const std::string reason = "Unable to load libcurl: " + libs + "/libcurl.so.4: file too short\n";
  std::string want = "made\n"
                     "Post \"http://127.0.0.1:1/jobs\": " + reason +
                     "Get \"http://127.0.0.1:1/status\": " + reason +
                     "signed: yes\n";
  for (size_t at = 0; (at = want.find('.', at)) != std::string::npos; at += 2) want.insert(at, "\\");
  auto child = [&] {
    auto c = clientWithTestKey(dir + "/cookie-key", "");
    std::string seen = c ? "made\n" : "not made\n";
    Request post{.method = "POST", .url = "http://127.0.0.1:1/jobs", .header = {}, .body = std::string("{}")};
    Request get{.method = "GET", .url = "http://127.0.0.1:1/status", .header = {}, .body = std::nullopt};
    for (Request* r : {&post, &get}) {
      auto resp = c->Do(*r);
      seen += resp ? "answered\n" : resp.error().Message() + "\n";
    }
    seen += get.header.Has("X-VM-Message-Signature") ? "signed: yes\n" : "signed: no\n";
    std::fputs(seen.c_str(), stderr);
    lt::RemoveTree(dir);  // the child's own suite directory
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), want);
  if (before) {
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
}

// The first TLS client fixes the process-wide trust pool, so this test holds the whole story in
// order: a missing CA file, the real handshake with host-name check, and a later CA file that
// changes nothing.
TEST_F(LauncherClientTest, TlsTrustsTheFirstCAFileAndChecksTheHostName) {
  const std::string host = hostName();
  std::string dirs[2] = {dir + "/a", dir + "/b"};
  launcher_manager::CertificateFiles files[2];
  for (int i = 0; i < 2; ++i) {
    lt::Shell("mkdir -p " + dirs[i]);
    auto ca = launcher_manager::NewRootCA(dirs[i], lt::TestOwner());
    ASSERT_TRUE(ca);
    auto f = ca->NewSignedCertificate(host);
    ASSERT_TRUE(f) << f.error().Message();
    files[i] = *f;
  }
  testing::TestLauncher a, b;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((i == 0 ? a : b).Start(kScript, {"--public-key", dir + "/signing.pub", "--cookie-key", dir + "/cookie-key",
                                                  "--user", kUser, "--cert", files[i].certFile, "--key", files[i].keyFile}));
  }
  auto missing = NewClientWithKey(signingKey, kUser, "", dir + "/no-ca.pem");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "lstat " + dir + "/no-ca.pem: no such file or directory");

  auto first = clientWithTestKey(dir + "/cookie-key", files[0].rootFile);
  auto second = clientWithTestKey(dir + "/cookie-key", files[1].rootFile);
  auto pinned = [&](int port) {
    return std::vector<std::string>{host + ":" + std::to_string(port) + ":127.0.0.1",
                                    "localhost:" + std::to_string(port) + ":127.0.0.1"};
  };
  auto send = [&](SigningClient& c, const std::string& name, int port) {
    c.SetResolve(pinned(port));
    Request r{.method = "POST", .url = "https://" + name + ":" + std::to_string(port) + "/jobs", .header = {},
              .body = std::string("{\"tls\":true}")};
    return c.Do(r);
  };
  auto ok = send(*first, host, a.Port());
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->statusCode, 200) << ok->body;
  EXPECT_EQ(ok->body, "{\"tls\":true}");

  auto wrongName = send(*first, "localhost", a.Port());
  ASSERT_FALSE(wrongName);
  EXPECT_EQ(wrongName.error().Message(),
            "Post \"https://localhost:" + std::to_string(a.Port()) +
                "/jobs\": SSL: no alternative certificate subject name matches target host name 'localhost'");

  for (SigningClient* c : {first.get(), second.get()}) {
    auto otherRoot = send(*c, host, b.Port());
    ASSERT_FALSE(otherRoot);
    EXPECT_NE(otherRoot.error().Message().find("SSL certificate problem: unable to get local issuer certificate"),
              std::string::npos)
        << otherRoot.error().Message();
  }
  // The second client still reaches the first launcher through the first pool.
  auto viaFirstPool = send(*second, host, a.Port());
  ASSERT_TRUE(viaFirstPool) << viaFirstPool.error().Message();
  EXPECT_EQ(viaFirstPool->statusCode, 200);
}

TEST_F(LauncherClientTest, CAFileWithoutCertificatesOnlyWarns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lt::WriteFile(dir + "/empty.pem", "no certificates here\n");
  EXPECT_EXIT(
      {
        auto c = NewClientWithKey(signingKey, kUser, "", dir + "/empty.pem");
        bool made = c.has_value();
        lt::RemoveTree(dir);  // the child's own suite directory: it ends before TearDownTestSuite
        std::exit(made ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "Warning: Launcher CA Cert file \\(.*/empty\\.pem\\) configured, but no certificates were found to "
      "append to the pool\\.");
}

}  // namespace
}  // namespace vmq::launcher
