/*
 * Exercises how CORS origins are sanitised, derived from the listeners, turned into a component
 * configuration and validated. Most tests load a configuration from text, run one step on it and
 * compare the result in full, order included. The derived origins contain the node name, which
 * comes from a process-wide environment variable, so the fixture pins it for the length of each
 * test. Tables are used where many inputs share one check, and an empty expected error there
 * stands for success.
 */
#include "config/resolution/cors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vmq::config {
namespace {

using namespace std::chrono_literals;

struct capturingLogger final : logger::Logger {
  std::vector<std::string> lines;
  // The view is copied into a string, because the text behind it need not outlive the call.
  void Line(std::string_view message) override { lines.emplace_back(message); }
};

// Sets the node name variable for the life of the object and then puts the former state back.
// Instances may nest, as the inner one saves and restores the outer one's value.
class ScopedNodeName {
 public:
  explicit ScopedNodeName(const char* value) {
    // Copied before setenv runs, since changing the variable may invalidate the pointer from
    // getenv. An unset variable leaves old_ empty, which the destructor tells apart from one set
    // to an empty string.
    if (const char* old = std::getenv(kName)) old_ = old;
    setenv(kName, value, 1);
  }
  ~ScopedNodeName() {
    if (old_) setenv(kName, old_->c_str(), 1);
    else unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "VELMORA_QUORBIT_NODE_NAME";
  std::optional<std::string> old_;
};

TEST(SanitizeCORSOriginTest, Table) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"https://app.example.com/", "https://app.example.com", true},
      {"  http://app.example.com:8080//  ", "http://app.example.com:8080", true},
      {"*", "*", true},
      {" */ ", "*", true},
      {"app.example.com", "app.example.com", false},
      {" ftp://x/ ", " ftp://x/ ", false},
      {"HTTPS://app.example.com", "HTTPS://app.example.com", false},
      {"https:/", "https:/", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeCORSOrigin(c.in), std::make_pair(c.out, c.valid)) << c.in;
  }
}

struct CORSFixture : ::testing::Test {
  // Declared first, so the name is set before cfg is built and restored after cfg is gone.
  ScopedNodeName node{"node1"};
  Configuration cfg = NewConfiguration();
  std::shared_ptr<capturingLogger> log = std::make_shared<capturingLogger>();

  // Starts from a fresh configuration and an empty log, so nothing carries over between table
  // cases. ASSERT_TRUE requires a void function and, on failure, leaves load but not the calling
  // test.
  void load(const std::string& text) {
    cfg = NewConfiguration();
    log->lines.clear();
    auto st = cfg.LoadFromText(text);
    ASSERT_TRUE(st) << st.error().Message();
  }
};

TEST_F(CORSFixture, AllowedOrigins) {
  struct Case {
    std::string text;
    std::vector<std::string> origins;
    std::vector<std::string> warnings;
  };
  // A port is dropped only for its own scheme: 443 vanishes from https origins but stays on http
  // ones, and the service names http and https act as 80 and 443. The host in Listen has no
  // influence, and a Listen without a port adds nothing. Server.Address precedes the configured
  // origins and shares their warning text.
  const std::vector<Case> cases = {
      {"[HTTP]\nListen = :3939\n",
       {"http://127.0.0.1:3939", "http://127.0.1.1:3939", "http://localhost:3939", "http://node1:3939"},
       {}},
      {"[HTTPS]\nListen = :443\n",
       {"https://127.0.0.1", "https://127.0.1.1", "https://localhost", "https://node1"},
       {}},
      {"[HTTP]\nListen = 0.0.0.0:http\n[HTTPS]\nListen = 10.0.0.1:https\n",
       {"http://127.0.0.1", "http://127.0.1.1", "http://localhost", "http://node1", "https://127.0.0.1",
        "https://127.0.1.1", "https://localhost", "https://node1"},
       {}},
      {"[HTTP]\nListen = :443\n[HTTPS]\nListen = :80\n",
       {"http://127.0.0.1:443", "http://127.0.1.1:443", "http://localhost:443", "http://node1:443",
        "https://127.0.0.1:80", "https://127.0.1.1:80", "https://localhost:80", "https://node1:80"},
       {}},
      {"[HTTP]\nListen = [::1]:3939\n",
       {"http://127.0.0.1:3939", "http://127.0.1.1:3939", "http://localhost:3939", "http://node1:3939"},
       {}},
      {"[HTTP]\nListen = localhost\n", {}, {}},
      {"[Server]\nAddress = https://quorbit.example.com/\n"
       "[CORS]\nAllowOrigin = https://app.example.com/\nAllowOrigin = app.example.com\nAllowOrigin = *\n",
       {"https://quorbit.example.com", "https://app.example.com", "*"},
       {"Warning: skipping invalid CORS.AllowOrigin \"app.example.com\""}},
      {"[Server]\nAddress = quorbit.example.com\n[CORS]\nAllowOrigin = \" \\tx\"\n",
       {},
       {"Warning: skipping invalid CORS.AllowOrigin \"quorbit.example.com\"",
        "Warning: skipping invalid CORS.AllowOrigin \" \\tx\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    resolveCORSAllowedOrigins(cfg, *log);
    EXPECT_EQ(cfg.CORS.AllowOrigins, c.origins);
    EXPECT_EQ(log->lines, c.warnings);
  }
}

TEST_F(CORSFixture, EmptyNodeNameFallsBack) {
  // Hides the fixture's "node1" until the test ends.
  ScopedNodeName empty("");
  load("[HTTP]\nListen = :3939\n");
  resolveCORSAllowedOrigins(cfg, *log);
  // Stops here on a wrong size, as the next line reads index 3, the node name's place after the
  // three fixed hosts.
  ASSERT_EQ(cfg.CORS.AllowOrigins.size(), 4u);
  EXPECT_EQ(cfg.CORS.AllowOrigins[3], "http://localhost.localdomain:3939");
}

TEST_F(CORSFixture, ComponentConfiguration) {
  load("[CORS]\nAllowOrigin = https://a.example.com\nAllowOrigin = http://b.example.com\n");
  CORSComponentConfig c = GetCORSConfig(cfg);
  EXPECT_FALSE(c.AllowAllOrigins);
  EXPECT_EQ(c.AllowOrigins, (std::vector<std::string>{"https://a.example.com", "http://b.example.com"}));
  EXPECT_FALSE(c.AllowOriginFunc);
  EXPECT_EQ(c.AllowMethods, (std::vector<std::string>{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"}));
  EXPECT_EQ(c.AllowHeaders, (std::vector<std::string>{"Origin", "Content-Length", "Content-Type"}));
  EXPECT_TRUE(c.AllowCredentials);
  EXPECT_TRUE(c.ExposeHeaders.empty());
  EXPECT_EQ(c.MaxAge, 12h);
  EXPECT_FALSE(c.AllowWildcard || c.AllowBrowserExtensions || c.AllowWebSockets || c.AllowFiles);
  EXPECT_TRUE(ValidateCORSConfig(c));

  // One "*" among other origins is enough to set the flag, and the list must then be empty,
  // because validation rejects the two together.
  load("[CORS]\nAllowOrigin = https://a.example.com\nAllowOrigin = *\n");
  c = GetCORSConfig(cfg);
  EXPECT_TRUE(c.AllowAllOrigins);
  EXPECT_TRUE(c.AllowOrigins.empty());
  EXPECT_TRUE(ValidateCORSConfig(c));
  EXPECT_EQ(cfg.CORS.AllowOrigins.size(), 2u);  // GetCORSConfig changes nothing
}

TEST_F(CORSFixture, ComponentRejections) {
  struct Case {
    std::string name;
    CORSComponentConfig c;
    std::string error;
  };
  // Built by hand, since GetCORSConfig clears the list when all origins are allowed.
  CORSComponentConfig both;
  both.AllowAllOrigins = true;
  both.AllowOrigins = {"https://a"};
  CORSComponentConfig bad;
  bad.AllowOrigins = {"https://a", "ws://b"};
  CORSComponentConfig sockets = bad;
  sockets.AllowWebSockets = true;
  // A predicate counts as a source of origins, so an empty list is no error here.
  CORSComponentConfig predicate;
  predicate.AllowOriginFunc = [](std::string_view) { return true; };
  const std::vector<Case> cases = {
      {"no origin", CORSComponentConfig{}, "conflict settings: all origins disabled"},
      {"all and some", both, "conflict settings: all origins are allowed. AllowOriginFunc or AllowOrigins is not needed"},
      {"unknown scheme", bad, "bad origin: origins must contain '*' or include http://,https://"},
      {"web sockets allowed", sockets, ""},
      {"predicate only", predicate, ""},
  };
  for (const Case& c : cases) {
    auto st = ValidateCORSConfig(c.c);
    EXPECT_EQ(st ? std::string() : st.error().Message(), c.error) << c.name;
  }
}

TEST_F(CORSFixture, ResolutionPass) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The second case has an origin that is skipped and a Listen without a port, so no origin is
  // left. In the others a listener port, a server address or "*" alone is enough to pass.
  const std::vector<Case> cases = {
      {"[CORS]\nEnabled = true\n", "conflict settings: all origins disabled"},
      {"[CORS]\nEnabled = true\nAllowOrigin = nothing-valid\n[HTTP]\nListen = localhost\n",
       "conflict settings: all origins disabled"},
      {"[CORS]\nEnabled = true\n[HTTP]\nListen = :3939\n", ""},
      {"[CORS]\nEnabled = true\n[Server]\nAddress = https://q.example.com\n", ""},
      {"[CORS]\nEnabled = true\nAllowOrigin = *\n", ""},
  };
  for (const Case& c : cases) {
    load(c.text);
    auto st = validateCORSSettings(cfg);
    EXPECT_EQ(st ? std::string() : st.error().Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vmq::config
