#include "config/schema/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "config/schema/global.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "config/schema/testing.h"
#include "project/project.h"

namespace vmq::config {

struct ConfigurationTestAccess {
  static const std::shared_ptr<util::SharedMutex>& Lock(const Configuration& cfg) { return cfg.reloadLock_; }
};

namespace {

TEST(NewConfigurationTest, InitialValues) {
  ScopedEnv tmp("TMPDIR", "/scratch");
  ScopedEnv node("VELMORA_QUORBIT_NODE_NAME", "node-7");
  Configuration cfg = NewConfiguration();
  EXPECT_EQ(cfg.Server.DataDir, "/var/lib/velmora-quorbit");
  EXPECT_EQ(cfg.Server.TempDir, "/scratch");
  EXPECT_EQ(cfg.Metrics.DomainSocket, "/scratch/quorbit-server/vmhostd-monitor.socket");
  EXPECT_EQ(cfg.Server.NodeName, "node-7");
  EXPECT_EQ(cfg.Server.DocsDir, "./docs");
  EXPECT_EQ(cfg.Server.ServerName, "Velmora Quorbit vX.Y.Z-NNNN");
  EXPECT_EQ(cfg.Server.CompilationConcurrency, 0);
  EXPECT_EQ(cfg.Database.Dir, "");
  EXPECT_EQ(cfg.SQLite.Dir, "");
  EXPECT_EQ(cfg.Metrics.User, "");
  EXPECT_EQ(cfg.OAuth2.OpenIDConnectIssuer, "https://accounts.google.com");
  EXPECT_TRUE(cfg.OAuth2.RegisterOnFirstLogin);
  EXPECT_TRUE(cfg.Password.WebSudoMode);
  EXPECT_EQ(cfg.Default_LDAP.PageSize, 500);
  EXPECT_EQ(cfg.Default_LDAP.UniqueIdAttribute, "DN");
  EXPECT_TRUE(cfg.LDAP.empty());
  ASSERT_EQ(cfg.Scheduler.size(), 1u);
  EXPECT_EQ(cfg.Scheduler.at("").MaxProcesses, 3);
  EXPECT_EQ(cfg.Scheduler.at("").LoadFactor, 0.5);
  EXPECT_EQ(cfg.Scheduler.at("").MinProcesses, 0);
  EXPECT_EQ(cfg.Applications.ProhibitedEnvironments.size(), 17u);
  EXPECT_EQ(cfg.Applications.ProhibitedEnvironments.front(), "QUORBIT_SHARED_SECRET");
  EXPECT_EQ(cfg.Python.ProhibitedPackages.back(), "xlwings");
  EXPECT_EQ(cfg.Launcher.Port, 5559);
  EXPECT_EQ(cfg.Logplex.Name, "shuttle");
  EXPECT_TRUE(cfg.Debug.Stacks);
  const Services services;
  EXPECT_NE(services.logger, nullptr);
  EXPECT_NE(services.exe, nullptr);
  EXPECT_NE(ConfigurationTestAccess::Lock(cfg), nullptr);
  EXPECT_EQ(services.KeySource(), nullptr);
}

TEST(NewConfigurationTest, TmpdirUnsetOrEmptyMeansTmp) {
  for (const char* v : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv tmp("TMPDIR", v);
    EXPECT_EQ(NewConfiguration().Server.TempDir, "/tmp");
  }
}

TEST(NewConfigurationTest, NodeNameFallsBackToTheHostName) {
  ScopedEnv node("VELMORA_QUORBIT_NODE_NAME", nullptr);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(NewConfiguration().Server.NodeName, host);
  ScopedEnv empty("VELMORA_QUORBIT_NODE_NAME", "");
  EXPECT_EQ(NewConfiguration().Server.NodeName, "");
}

TEST(ConfigurationTest, CopiesOwnTheirSectionsAndShareTheLock) {
  Configuration a = NewConfiguration();
  Configuration b = a;
  ASSERT_TRUE(b.LoadFromText("[Scheduler]\nMaxProcesses = 9\n[Server]\nAddress = b\n"));
  EXPECT_EQ(a.Scheduler.at("").MaxProcesses, 3);
  EXPECT_EQ(a.Server.Address, "");
  EXPECT_EQ(ConfigurationTestAccess::Lock(a), ConfigurationTestAccess::Lock(b));
}

TEST(ConfigurationTest, ResolveFile) {
  project::Init();
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv unset("VMQ_TEST_UNSET", nullptr);
  Configuration cfg;
  struct Case {
    const char* raw;
    std::string want;
  } cases[] = {
      {"$HOME/x", "/home/u/x"},
      {"${HOME}/x", "/home/u/x"},
      {"/a/$VMQ_TEST_UNSET/b", "/a//b"},
      {"docs", project::Path("docs")},
      {"./mnt", project::Path("mnt")},
      {"$", project::Path("$")},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto got = cfg.resolveFile(c.raw, false);
    ASSERT_TRUE(got) << c.raw;
    EXPECT_EQ(*got, c.want) << c.raw;
  }
  EXPECT_EQ(*cfg.resolveFile("", true), "");
  EXPECT_EQ(*cfg.resolveFile("/", true), "/");
  EXPECT_EQ(cfg.resolveFile("$HOME/nope", true).error().Message(),
            "The file '$HOME/nope' (resolved to /home/u/nope) does not exist.");
}

TEST(ConfigurationTest, ReloadTimeAndDryRun) {
  Configuration cfg;
  EXPECT_EQ(cfg.LastReload(), std::chrono::system_clock::time_point{});
  auto before = std::chrono::system_clock::now();
  cfg.touchLastReload();
  EXPECT_GE(cfg.LastReload(), before);

  Request request;
  EXPECT_FALSE(request.isDryRun());
  request.generateFile = "x.gcfg";
  EXPECT_TRUE(request.isDryRun());
  request.generateFile.clear();
  request.encryptingValue = true;
  EXPECT_TRUE(request.isDryRun());
  request.encryptingValue = false;
  request.ForceDryRun();
  EXPECT_TRUE(request.isDryRun());
  EXPECT_FALSE(request.IsMigrated());
}

TEST(ConfigurationTest, RPackageRepositories) {
  Configuration cfg;
  EXPECT_EQ(cfg.GetRPackageRepositories(), "");
  ASSERT_TRUE(cfg.LoadFromText(
      "[RPackageRepository \"internal\"]\nURL = https://r.corp/a,b=c\n[RPackageRepository \"CRAN\"]\n"
      "URL = https://cran.r\n"));
  EXPECT_EQ(cfg.GetRPackageRepositories(), "CRAN=https://cran.r,internal=https://r.corp/a,b=c");
}

TEST(ConfigurationTest, CurrentConfiguration) {
  auto cfg = std::make_shared<Configuration>();
  SetConfig(cfg);
  EXPECT_EQ(Config(), cfg);
  SetConfig(nullptr);
  EXPECT_EQ(Config(), nullptr);
  EXPECT_FALSE(osArgs().empty());
}

TEST(MetricsTest, URLAndSecret) {
  auto current = std::make_shared<Configuration>();
  SetConfig(current);
  MetricsConfig m;
  EXPECT_EQ(m.GetMetricsURL(), "http://127.0.0.1:3939");
  current->Server.Address = "https://q.example.com/";
  EXPECT_EQ(m.GetMetricsURL(), "https://q.example.com/");
  m.MetricsURL = "http://metrics:1";
  EXPECT_EQ(m.GetMetricsURL(), "http://metrics:1");
  SetConfig(nullptr);

  EXPECT_EQ(m.GetMetricsSecret(), "");
  m.GenerateMetricsSecret();
  std::string first = m.GetMetricsSecret();
  m.GenerateMetricsSecret();
  EXPECT_NE(m.GetMetricsSecret(), first);
  for (const std::string& s : {first, m.GetMetricsSecret()}) {
    ASSERT_EQ(s.size(), 20u);
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(s[0]))) << s;
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
  }
  m.DatabaseJobMetricsSecret = "fixed";
  m.GenerateMetricsSecret();
  EXPECT_EQ(m.GetMetricsSecret(), "fixed");
}

TEST(SectionOperationsTest, ValidateGoogleOktaLogplexLauncher) {
  OAuth2Config o;
  EXPECT_TRUE(o.Validate());
  o.GroupsAutoProvision = true;
  EXPECT_TRUE(o.Validate());
  o.GroupsByUniqueId = true;
  EXPECT_EQ(o.Validate().error().Message(),
            "GroupsAutoProvision cannot be used with GroupsByUniqueId. These groups must be created through the "
            "Quorbit Server API");
  LDAPConfig l;
  l.GroupsByUniqueId = true;
  EXPECT_TRUE(l.Validate());

  Configuration cfg = NewConfiguration();
  EXPECT_TRUE(cfg.OAuth2.IsGoogle());
  cfg.OAuth2.OpenIDConnectIssuer = GoogleOIDCIssuer() + "/";
  EXPECT_FALSE(cfg.OAuth2.IsGoogle());
  cfg.OAuth2.OpenIDConnectIssuer = "https://dev-1.okta.com";
  EXPECT_TRUE(cfg.OAuth2.IsOkta());
  cfg.OAuth2.OpenIDConnectIssuer = "https://dev-1.Okta.com";
  EXPECT_FALSE(cfg.OAuth2.IsOkta());

  LogplexConfig p = cfg.Logplex;
  EXPECT_FALSE(p.IsValid());
  p.Endpoint = "https://logs";
  EXPECT_FALSE(p.IsValid());
  p.Endpoint.clear();
  p.Token = "t";
  EXPECT_FALSE(p.IsValid());
  p.Endpoint = "https://logs";
  EXPECT_TRUE(p.IsValid());

  EXPECT_EQ(cfg.Launcher.Cluster(), "Local");
  cfg.Launcher.Kubernetes = true;
  EXPECT_EQ(cfg.Launcher.Cluster(), "Kubernetes");
}

TEST(SectionOperationsTest, ProhibitedAppModes) {
  ApplicationsConfig a;
  a.ProhibitedAppModes = {"api", "vivra"};
  EXPECT_TRUE(a.IsProhibitedAppMode(apptypes::DuctrelAPIMode));
  EXPECT_TRUE(a.IsProhibitedAppMode(apptypes::VivraMode));
  EXPECT_FALSE(a.IsProhibitedAppMode(apptypes::PythonAPIMode));
  a.ProhibitedAppModes = {"Vivra", "unknown"};
  EXPECT_FALSE(a.IsProhibitedAppMode(apptypes::VivraMode));
  EXPECT_TRUE(a.IsProhibitedAppMode(apptypes::AppMode(42)));
}

TEST(ExecerTest, RunsRealPrograms) {
  auto exe = NewSystemExecer();
  auto out = exe->Command("sh", {"-c", "echo hello; echo noise >&2"})->Output();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, "hello\n");
  EXPECT_EQ(exe->Command("sh", {"-c", "exit 3"})->Output().error().Message(), "exit status 3");
  EXPECT_FALSE(exe->Command("/nonexistent/prog", {})->Output());
  auto sh = exe->LookPath("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->front(), '/');
}

}  // namespace
}  // namespace vmq::config
