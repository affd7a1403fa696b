/*
 * Runs CreateLauncherConfigurations on real temporary directories and checks the returned URL and
 * client settings, the text of the written files, and the owner and mode of the directories. The
 * suite makes one signing key, and each test gets its own directory and default settings. The
 * variable that names the key belongs to the whole process, so the fixture saves it before a test
 * and puts it back afterwards. The test about links needs root and is skipped without it.
 */
#include "config/runtime/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "launcher/key.h"
#include "launcher_manager/test_shell.h"
#include "util/crypt/sealed_value.h"
#include "util/users.h"

namespace vmq::config {
namespace {

namespace lt = launcher_manager::testing;

class CreateLauncherTest : public ::testing::Test {
 protected:
  // The tests only read the key, through the variable that SetUp sets, so one serves the whole
  // suite.
  static void SetUpTestSuite() {
    keyDir = lt::MakeTempDir("cfg_launcher_key");
    lt::Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + keyDir + "/signing.pem");
  }
  static void TearDownTestSuite() { lt::RemoveTree(keyDir); }

  void SetUp() override {
    dir = lt::MakeTempDir("cfg_launcher");
    // Copied into a string before setenv runs, because changing the environment may invalidate the
    // pointer getenv returned.
    if (const char* v = std::getenv(launcher::kSigningKeyFileVariable)) savedKey = v;
    setenv(launcher::kSigningKeyFileVariable, (keyDir + "/signing.pem").c_str(), 1);
    const SectionInfo* section = FindSection("Launcher");
    ASSERT_NE(section, nullptr);
    // The tests rely on these defaults, such as port 5559 in the expected URLs. A fatal failure
    // here keeps the test body from running, while TearDown still runs.
    ASSERT_TRUE(ApplyDefaults(*section, &settings));
    settings.User = lt::TestOwner();
    settings.Group = "vqadmins";
    settings.ConfigDir = dir + "/etc/launcher";
    // The buffer is zeroed and one byte longer than the length passed on, so even a cut-off name
    // ends in a zero.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, HOST_NAME_MAX);
    hostName = host;
  }
  // Without this, later tests in the process would find the variable naming a key file that has
  // been deleted.
  void TearDown() override {
    if (savedKey.empty()) unsetenv(launcher::kSigningKeyFileVariable);
    else setenv(launcher::kSigningKeyFileVariable, savedKey.c_str(), 1);
    lt::RemoveTree(dir);
  }

  static std::string keyDir;
  std::string dir, savedKey, hostName;
  LauncherConfig settings;
};
std::string CreateLauncherTest::keyDir;

TEST_F(CreateLauncherTest, UnsecuredLocalLauncherCreatesItsDirectoryAndPlainURL) {
  settings.SecureLauncher = false;
  settings.TraceNewJobs = true;
  auto r = CreateLauncherConfigurations(settings);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->launcherClientConfig.URL, "http://" + hostName + ":5559");
  EXPECT_EQ(r->launcherClientConfig.Cluster, "Local");
  EXPECT_TRUE(r->launcherClientConfig.TraceNewJobs);
  EXPECT_NE(r->launcherClient, nullptr);
  EXPECT_EQ(r->launcherServerConfigFileName, dir + "/etc/launcher/launcher.conf");
  std::string text = lt::ReadFile(r->launcherServerConfigFileName);
  // The line feeds on both sides make the search match a whole line, not part of a longer one.
  EXPECT_NE(text.find("\nauthorization-enabled=0\n"), std::string::npos) << text;
  for (const char* absent : {"enable-ssl", "certificate", "secure-cookie-key-file"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  auto ids = util::GetUsernameIds(settings.User);
  ASSERT_TRUE(ids);
  // Only dir existed before the call, so both levels were made by it and each must have the mode
  // and owner. The mask 07777 drops the file type bits from the mode.
  for (const std::string& d : {dir + "/etc", dir + "/etc/launcher"}) {
    struct stat st {};
    ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
    EXPECT_EQ(st.st_uid, ids->uid) << d;
  }
}

TEST_F(CreateLauncherTest, SecuredKubernetesLauncherWritesTheDecryptedToken) {
  settings.Kubernetes = true;
  settings.KubernetesAPIURL = "https://k8s.example:6443";
  auto key = util::crypt::NewTempKey();
  ASSERT_TRUE(key);
  // Sealed with the same key the decrypter gets, so the plain text can reach the plugin file only
  // if the decrypter was applied.
  auto sealed = util::crypt::EncryptString(**key, "plain-token");
  ASSERT_TRUE(sealed);
  settings.KubernetesAuthToken.SetValue(*sealed);
  // Mode 0700 differs from the 0750 given to new directories, so the check at the end shows that
  // the existing one was not changed.
  mkdir((dir + "/etc").c_str(), 0700);
  mkdir(settings.ConfigDir.c_str(), 0700);  // an existing directory is used as it is
  auto r = CreateLauncherConfigurations(settings, keySourceDecrypter(*key));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->launcherClientConfig.URL, "https://" + hostName + ":5559");
  EXPECT_EQ(r->launcherClientConfig.Cluster, "Kubernetes");
  EXPECT_TRUE(r->launcherClientConfig.Kubernetes());
  std::string plugin = lt::ReadFile(settings.ConfigDir + "/launcher.kubernetes.conf");
  EXPECT_NE(plugin.find("\nauth-token=plain-token\n"), std::string::npos) << plugin;
  // One search over two lines also requires that they stand next to each other in this order.
  EXPECT_NE(plugin.find("\nkubernetes-namespace=velmora-quorbit\nverify-ssl-certs=1\n"), std::string::npos) << plugin;
  std::string text = lt::ReadFile(r->launcherServerConfigFileName);
  EXPECT_NE(text.find("\nenable-ssl=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsecure-cookie-key-file=" + settings.ConfigDir + "/secure-cookie-key\n"), std::string::npos);
  EXPECT_NE(text.find("\nauthorization-enabled=1\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(settings.ConfigDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(CreateLauncherTest, FailuresAreWrappedByStep) {
  // A plain file stands where a directory is needed: the first case has to pass through it and
  // fails on stat, the second names it directly and fails on open.
  lt::WriteFile(dir + "/file", "");
  const struct {
    std::string configDir;
    bool badKey;
    std::string error;
  } cases[] = {
      {dir + "/file/launcher", false,
       "The directory specified in Launcher.ConfigDir could not be created or accessed: stat " + dir +
           "/file/launcher: not a directory"},
      {dir + "/file", false,
       "The directory specified in Launcher.ConfigDir could not be created or accessed: open " + dir +
           "/file: not a directory"},
      {dir + "/ok", true,
       "Unable to create the launcher client: cannot read the launcher signing key: open " + dir +
           "/none.pem: no such file or directory"},
  };
  for (const auto& c : cases) {
    settings.ConfigDir = c.configDir;
    // The variable stays changed for the rest of the loop, so this case has to remain the last.
    // Its directory is usable, which lets the call get as far as creating the client.
    if (c.badKey) setenv(launcher::kSigningKeyFileVariable, (dir + "/none.pem").c_str(), 1);
    auto r = CreateLauncherConfigurations(settings);
    ASSERT_FALSE(r) << c.configDir;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

// The launcher's user owns the folders made for it, so it can put a link where ConfigDir or a
// folder on its way should be: such a link is refused, by name, and nothing is made or written
// where it points. Root's own links are followed where no other account can replace them.
TEST_F(CreateLauncherTest, ConfigDirThroughAnotherAccountsLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
  const std::string target = lt::MakeTempDir("cfg_launcher_target");
  auto ids = util::GetUsernameIds(settings.User);
  ASSERT_TRUE(ids);
  // The parent belongs to the launcher's user, just as when the call itself had made it.
  mkdir((dir + "/etc").c_str(), 0750);
  ASSERT_EQ(chown((dir + "/etc").c_str(), ids->uid, ids->gid), 0);
  // The cases are a link at ConfigDir, the same with a trailing slash, a link in the middle of the
  // path, and a link to nothing. A trailing slash normally makes the system follow a link, yet the
  // error must still name the link without it.
  const struct {
    std::string link, configDir, error;
  } cases[] = {
      {dir + "/etc/launcher", dir + "/etc/launcher", dir + "/etc/launcher"},
      {dir + "/etc/launcher", dir + "/etc/launcher/", dir + "/etc/launcher"},
      {dir + "/etc/sub", dir + "/etc/sub/launcher", dir + "/etc/sub"},
      {dir + "/etc/dangling", dir + "/etc/dangling", dir + "/etc/dangling"},
  };
  for (const auto& c : cases) {
    // The dangling link points inside target, so a directory made through it would show up in the
    // listing below.
    const std::string pointsTo = c.link.ends_with("dangling") ? target + "/none" : target;
    ASSERT_EQ(symlink(pointsTo.c_str(), c.link.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it to the target.
    ASSERT_EQ(lchown(c.link.c_str(), ids->uid, ids->gid), 0);
    settings.ConfigDir = c.configDir;
    auto r = CreateLauncherConfigurations(settings);
    ASSERT_FALSE(r) << c.configDir;
    EXPECT_EQ(r.error().Message(), "The directory specified in Launcher.ConfigDir could not be created or accessed: " +
                                       c.error + " is a symbolic link owned by " + settings.User);
    EXPECT_EQ(lt::Shell("ls -A " + target).output, "") << c.configDir;
    // The first two cases use the same name, so the second symlink call would fail if the link
    // stayed.
    ASSERT_EQ(unlink(c.link.c_str()), 0);
  }

  // This link stays owned by root, so what gets it refused is its parent, which the launcher's
  // user owns and can change.
  ASSERT_EQ(symlink(target.c_str(), (dir + "/etc/launcher").c_str()), 0);
  settings.ConfigDir = dir + "/etc/launcher";
  settings.SecureLauncher = false;
  auto inUsers = CreateLauncherConfigurations(settings);
  ASSERT_FALSE(inUsers);
  EXPECT_EQ(inUsers.error().Message(), "The directory specified in Launcher.ConfigDir could not be created or accessed: " +
                                           dir + "/etc/launcher is a symbolic link in a directory that other accounts "
                                           "can write");
  EXPECT_EQ(lt::Shell("ls -A " + target).output, "");

  // The same kind of link placed directly in the test's own directory, outside the folder given to
  // the launcher's user, is followed.
  ASSERT_EQ(symlink(target.c_str(), (dir + "/launcher").c_str()), 0);
  settings.ConfigDir = dir + "/launcher";
  auto r = CreateLauncherConfigurations(settings);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->launcherServerConfigFileName, dir + "/launcher/launcher.conf");
  // SecureLauncher is still off from above, so the two configuration files are all that is
  // written, and they land in the link's target.
  EXPECT_EQ(lt::Shell("ls -A " + target).output, "launcher.conf\nlauncher.local.conf\n");
  // The target lies outside dir, so TearDown would not remove it.
  lt::RemoveTree(target);
}

}  // namespace
}  // namespace vmq::config
