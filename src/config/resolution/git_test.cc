#include "config/resolution/git.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/resolution/encrypted.h"
#include "util/crypt/key_source.h"
#include "util/crypt/sealed_value.h"
#include "test/environment.h"
#include "util/temp_dir_for_test.h"

namespace vmq::config {
namespace {

struct capturingLogger final : logger::Logger {
  std::vector<std::string> lines;
  void Line(std::string_view message) override { lines.emplace_back(message); }
};

// fakeExecer answers "--version" with a fixed output or error and records what it ran.
struct fakeExecer final : execer {
  util::Result<std::string> output;
  util::Result<std::string> lookPathResult = std::string("/opt/git/bin/git");
  std::vector<std::string> ran;

  struct fakeOutputter final : outputter {
    util::Result<std::string> out;
    util::Result<std::string> Output() override { return out; }
  };
  std::unique_ptr<outputter> Command(std::string name, std::vector<std::string> args) override {
    std::string line = name;
    for (const std::string& a : args) line += " " + a;
    ran.push_back(line);
    auto o = std::make_unique<fakeOutputter>();
    o->out = output;
    return o;
  }
  util::Result<std::string> LookPath(const std::string& name) override {
    ran.push_back("lookpath " + name);
    return lookPathResult;
  }
};

struct GitFixture : ::testing::Test {
  Configuration cfg = NewConfiguration();
  Services services;
  std::shared_ptr<capturingLogger> log = std::make_shared<capturingLogger>();
  std::shared_ptr<fakeExecer> exe = std::make_shared<fakeExecer>();

  void SetUp() override {
    services.SetLogger(log);
    services.exe = exe;
    exe->output = std::string("git version 2.30.1\n");
  }
  void loadText(const std::string& text) {
    auto st = cfg.LoadFromText(text);
    ASSERT_TRUE(st) << st.error().Message();
  }
  std::string resolveGit() {
    auto st = resolveGitSettings(cfg, services);
    return st ? std::string() : st.error().Message();
  }
};

TEST_F(GitFixture, VersionOutputs) {
  struct Case {
    std::string minVersion;
    util::Result<std::string> output;
    std::string error;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"1.7.12", "git version 2.30.1 (Apple Git-130)\n", "",
       {"Git.MinVersion is 1.7.12", "Using detected git version \"2.30.1\""}},
      {"1.7.12", "  git version 1.7.12\n\n", "", {"Git.MinVersion is 1.7.12", "Using detected git version \"1.7.12\""}},
      {"", "git version 2.39.2", "",
       {"Detected empty Git.MinVersion value, setting to 1.7.12", "Git.MinVersion is 1.7.12",
        "Using detected git version \"2.39.2\""}},
      {"1.7.12", "git version 1.7.1\n", "Detected git version \"1.7.1\" below minimum supported \"1.7.12\"",
       {"Git.MinVersion is 1.7.12"}},
      {"2.40", "git version 2.39.2\n", "Detected git version \"2.39.2\" below minimum supported \"2.40\"",
       {"Git.MinVersion is 2.40"}},
      {"1.7.12", "git\n", "Unknown git version format: \"git\"", {"Git.MinVersion is 1.7.12"}},
      {"1.7.12", "git version\n", "Unknown git version format: \"git version\"", {"Git.MinVersion is 1.7.12"}},
      {"1.7.12", "\n", "Unknown git version format: \"\"", {"Git.MinVersion is 1.7.12"}},
      {"1.7.12", "git  version 2.30.1\n", "Unable to parse version: 'version'", {"Git.MinVersion is 1.7.12"}},
      {"1.7.12", "git version garbage\n", "Unable to parse version: 'garbage'", {"Git.MinVersion is 1.7.12"}},
      {"1.7.12", util::Fail("exit status 128"), "exit status 128", {"Git.MinVersion is 1.7.12"}},
      {"one", "git version 2.30.1\n", "Unable to parse version: 'one'", {"Git.MinVersion is one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output ? *c.output : c.output.error().Message());
    log->lines.clear();
    cfg.Git.MinVersion = c.minVersion;
    exe->output = c.output;
    EXPECT_EQ(resolveGit(), c.error);
    EXPECT_EQ(log->lines, c.lines);
    EXPECT_EQ(cfg.Git.Available, c.error.empty());
  }
}

TEST_F(GitFixture, ExecutableIsLookedUpOnlyWhenNotConfigured) {
  EXPECT_EQ(resolveGit(), "");
  EXPECT_EQ(cfg.Git.Executable, "/opt/git/bin/git");
  EXPECT_EQ(exe->ran, (std::vector<std::string>{"lookpath git", "/opt/git/bin/git --version"}));

  exe->ran.clear();
  loadText("[Git]\nExecutable = /usr/local/bin/git\n");
  EXPECT_EQ(resolveGit(), "");
  EXPECT_EQ(exe->ran, (std::vector<std::string>{"/usr/local/bin/git --version"}));

  cfg.Git.Executable.clear();
  exe->lookPathResult = util::Fail("exec: \"git\": executable file not found in $PATH");
  EXPECT_EQ(resolveGit(), "exec: \"git\": executable file not found in $PATH");
  EXPECT_FALSE(cfg.Git.Available);
}

TEST_F(GitFixture, DisabledGitRunsNothing) {
  loadText("[Git]\nEnabled = false\n[GitCredential]\n");
  cfg.Git.Available = true;
  EXPECT_EQ(resolveGit(), "");
  EXPECT_FALSE(cfg.Git.Available);
  EXPECT_TRUE(exe->ran.empty());
  EXPECT_TRUE(log->lines.empty());
}

TEST(GitSystemTest, RealGitThroughThePath) {
  Configuration cfg = NewConfiguration();
  auto log = std::make_shared<capturingLogger>();
  Services services;
  services.SetLogger(log);
  ASSERT_TRUE(resolveGitSettings(cfg, services));
  EXPECT_TRUE(cfg.Git.Available);
  EXPECT_TRUE(cfg.Git.Executable.ends_with("/git")) << cfg.Git.Executable;
  ASSERT_EQ(log->lines.size(), 2u);
  EXPECT_TRUE(log->lines[1].starts_with("Using detected git version \"2.")) << log->lines[1];
}

TEST(GitSystemTest, NoGitOnThePath) {
  util::TempDirForTest empty;
  test::ScopedEnv path("PATH", empty.path().c_str());
  Configuration cfg = NewConfiguration();
  Services services;
  services.SetLogger(std::make_shared<capturingLogger>());
  auto st = resolveGitSettings(cfg, services);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exec: \"git\": executable file not found in $PATH");
  EXPECT_FALSE(cfg.Git.Available);
}

// Each failure names the entry's key at fault as data (what the check places it at).
TEST_F(GitFixture, Credentials) {
  struct Case {
    std::string text;
    std::string error;
    std::string setting;
  };
  const std::vector<Case> cases = {
      {"[GitCredential \"gh\"]\nHost = GitHub.com\nUsername = u\nPassword = p\nProtocol = https\n", "", ""},
      {"[GitCredential]\nHost = h\nUsername = u\nPassword = p\nProtocol = HTTP\n", "", ""},
      {"[GitCredential \"gh\"]\nUsername = u\nPassword = p\nProtocol = https\n",
       "Invalid GitCredential 'gh'. Host must be provided.", "GitCredential \"gh\".Host"},
      {"[GitCredential]\nUsername = u\nPassword = p\nProtocol = https\n",
       "Invalid GitCredential. Host must be provided.", "GitCredential.Host"},
      {"[GitCredential \"a\"]\nHost = Example.com\nUsername = u\nPassword = p\nProtocol = https\n"
       "[GitCredential \"b\"]\nHost = example.com\nUsername = u\nPassword = p\nProtocol = http\n",
       "Invalid GitCredential 'b'. Duplicate Host 'example.com'. Hosts must be unique across GitCredentials",
       "GitCredential \"b\".Host"},
      {"[GitCredential \"a\"]\nHost = example.com\nUsername = u\nPassword = p\nProtocol = https\n"
       "[GitCredential \"b\"]\nHost = EXAMPLE.com\nUsername = u\nPassword = p\nProtocol = http\n",
       "Invalid GitCredential 'b'. Duplicate Host 'EXAMPLE.com'. Hosts must be unique across GitCredentials",
       "GitCredential \"b\".Host"},
      {"[GitCredential \"gh\"]\nHost = h\nUsername = u\nProtocol = https\n",
       "Invalid GitCredential 'gh'. Password must be provided.", "GitCredential \"gh\".Password"},
      {"[GitCredential \"gh\"]\nHost = h\nPassword = p\nProtocol = https\n",
       "Invalid GitCredential 'gh'. Username must be provided.", "GitCredential \"gh\".Username"},
      {"[GitCredential \"gh\"]\nHost = h\nUsername = u\nPassword = p\n",
       "Invalid GitCredential 'gh'. Only 'http' and 'https' protocols are supported", "GitCredential \"gh\".Protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cfg = NewConfiguration();
    loadText(c.text);
    EXPECT_EQ(resolveGit(), c.error);
    EXPECT_EQ(cfg.Git.Available, c.error.empty());
    cfg = NewConfiguration();
    loadText(c.text);
    Services plain;
    plain.exe = exe;
    SettingStatus st = checkGitSettings(cfg, plain);
    std::vector<std::string> named;
    if (!st) {
      for (const Setting& s : st.error().settings) named.push_back(SettingName(s));
    }
    EXPECT_EQ(named, c.setting.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.setting});
  }

  // The program and its version: the git settings, the executable first.
  cfg = NewConfiguration();
  exe->output = std::string("git\n");
  Services plain;
  plain.exe = exe;
  SettingStatus st = checkGitSettings(cfg, plain);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().error.Message(), "Unknown git version format: \"git\"");
  std::vector<std::string> names;
  for (const Setting& s : st.error().settings) names.push_back(SettingName(s));
  EXPECT_EQ(names, (std::vector<std::string>{"Git.Executable", "Git.MinVersion", "Git.Enabled"}));
  exe->output = std::string("git version 2.30.1\n");

  cfg = NewConfiguration();
  loadText("[GitCredential \"gh\"]\nHost = GitHub.com:8443\nUsername = u\nPassword = p\nProtocol = https\n");
  ASSERT_EQ(resolveGit(), "");
  EXPECT_EQ(cfg.GitCredential.at("gh").Host, "github.com:8443");
}

TEST(GetGitCredentialsTest, MatchesHostPortAndScheme) {
  Configuration cfg = NewConfiguration();
  ASSERT_TRUE(cfg.LoadFromText(
      "[GitCredential \"gh\"]\nHost = github.com\nUsername = octo\nPassword = tok1\nProtocol = https\n"
      "[GitCredential \"lab\"]\nHost = git.example.com:8443\nUsername = lab\nPassword = tok2\nProtocol = https\n"
      "[GitCredential \"old\"]\nHost = old.example.com\nUsername = old\nPassword = tok3\nProtocol = http\n"
      "[GitCredential \"v6\"]\nHost = [::1]:3000\nUsername = six\nPassword = tok4\nProtocol = http\n"));
  const GitCredentials none;
  struct Case {
    std::string address;
    GitCredentials want;
  };
  const std::vector<Case> cases = {
      {"https://github.com/org/repo.git", {"octo", "tok1"}},
      {"HTTPS://github.com/org/repo.git", {"octo", "tok1"}},
      {"https://someone:secret@github.com/org/repo", {"octo", "tok1"}},
      {"http://github.com/org/repo.git", none},
      {"https://github.com:443/org/repo.git", none},
      {"https://GitHub.COM/org/repo.git", {"octo", "tok1"}},
      {"https://git.example.com:8443/x.git", {"lab", "tok2"}},
      {"https://git.example.com/x.git", none},
      {"https://git.example.com:08443/x.git", none},
      {"http://old.example.com/y", {"old", "tok3"}},
      {"https://old.example.com/y", none},
      {"http://[::1]:3000/z", {"six", "tok4"}},
      {"git@github.com:org/repo.git", none},
      // The credentials go to that host only.
      {"https://github.com@evil.example/org/repo", none},
      {"https://github.com.evil.example/org/repo", none},
      {"https://evil.example/github.com", none},
      {"https://evil.example#https://github.com", none},
      {"https://exa mple.com/", none},
      {"https://%zz/", none},
      {"", none},
      {"/local/path", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetGitCredentials(cfg, nullptr, c.address), c.want) << c.address;
  }
}

TEST(GetGitCredentialsTest, PasswordIsDecryptedOnUse) {
  auto key = util::crypt::NewTempKey();
  ASSERT_TRUE(key);
  auto sealed = util::crypt::EncryptString(**key, "s3cret-token");
  ASSERT_TRUE(sealed);
  Configuration cfg = NewConfiguration();
  ASSERT_TRUE(cfg.LoadFromText("[GitCredential \"gh\"]\nHost = github.com\nUsername = octo\nPassword = " + *sealed +
                               "\nProtocol = https\n"
                               "[GitCredential \"plain\"]\nHost = plain.example.com\nUsername = p\nPassword = "
                               "plain-token\nProtocol = https\n"));
  locateEncryptedStrings(cfg);

  // Without a key source the configured text is used as it stands.
  EXPECT_EQ(GetGitCredentials(cfg, nullptr, "https://github.com/o/r").Password, *sealed);

  const util::crypt::KeySource* opened = key->get();
  EXPECT_EQ(GetGitCredentials(cfg, opened, "https://github.com/o/r"), (GitCredentials{"octo", "s3cret-token"}));

  testing::internal::CaptureStderr();
  EXPECT_EQ(GetGitCredentials(cfg, opened, "https://plain.example.com/o/r").Password, "plain-token");
  EXPECT_EQ(GetGitCredentials(cfg, opened, "https://plain.example.com/o/r").Password, "plain-token");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("plain-token"), std::string::npos);
  const std::string notice = "sensitive setting 'GitCredential\"plain\".Password'";
  const size_t first = err.find(notice);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(notice, first + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace vmq::config
