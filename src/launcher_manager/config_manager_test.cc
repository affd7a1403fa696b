#include "launcher_manager/config_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <climits>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "launcher_manager/test_shell.h"
#include "launcher_manager/util.h"

namespace vmq::launcher_manager {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class LauncherFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::MakeTempDir("lm_conf");
    // Run as root this is another account, so the change of owner is really exercised; otherwise
    // it is the current account, which needs no privilege.
    owner = testing::TestOwner();
  }
  // dir is empty when SetUp could not make it, and RemoveTree then does nothing.
  void TearDown() override { testing::RemoveTree(dir); }

  void expectOwnerOnly(const std::string& path) {
    // lstat looks at the path itself, so a symbolic link left in its place would not pass for the
    // file it points to. A failed ASSERT here leaves only this helper, and the calling test goes
    // on.
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    auto ids = GetUsernameIds(owner);
    ASSERT_TRUE(ids);
    EXPECT_EQ(st.st_uid, ids->uid) << path;
    EXPECT_EQ(st.st_gid, ids->gid) << path;
  }

  std::string dir;
  std::string owner;
};

TEST(LauncherType, DerivedNamesAndExecutable) {
  EXPECT_EQ(LocalLauncher.Name(), "Local");
  EXPECT_EQ(KubernetesLauncher.Name(), "Kubernetes");
  EXPECT_EQ(LocalLauncher.Executable("/opt/velmora-quorbit"), "/opt/velmora-quorbit/ext/velmora-local-launcher");
  LauncherClusterConfig c = KubernetesLauncher.NewClusterConfig("/r");
  EXPECT_EQ(c.Name, "Kubernetes");
  EXPECT_EQ(c.LauncherType, "kubernetes");
  EXPECT_EQ(c.Exe, "/r/ext/velmora-kubernetes-launcher");
  // The plugin file's path depends on the directory given to WriteFiles, so it is not known yet.
  EXPECT_EQ(c.ConfigFile, "");
}

TEST_F(LauncherFilesTest, LocalUnsecuredFilesHoldOnlyTheSetKeys) {
  // With no mask the 0600 must come from the code itself. Under a mask of 077, a file created with
  // 0666 would also end up 0600 and hide the difference.
  mode_t old = umask(0);
  auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "vqadmins", true, false);
  auto path = conf.WriteFiles(dir);
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // the open mask to later tests.
  umask(old);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, dir + "/launcher.conf");
  // A false flag is held as the text "0", which is not empty, so its line appears; the timeout and
  // pool size are zero integers and have none.
  EXPECT_EQ(ReadFile(*path),
            "\n[server]\naddress=0.0.0.0\nport=5559\nserver-user=" + owner +
                "\nadmin-group=vqadmins\nenable-debug-logging=0\nunprivileged=1\nauthorization-enabled=0\n"
                "\n[cluster]\nname=Local\ntype=local\nexe=/opt/vq/ext/velmora-local-launcher\n"
                "config-file=" + dir + "/launcher.local.conf\n");
  EXPECT_EQ(ReadFile(dir + "/launcher.local.conf"),
            "\nrsandbox-path=/opt/vq/ext/rsandbox\nenable-debug-logging=0\n");
  expectOwnerOnly(*path);
  expectOwnerOnly(dir + "/launcher.local.conf");
  // WriteFiles keeps the plugin path in the object, which is where the config-file line of the
  // main file gets it.
  EXPECT_EQ(conf.Launcher.Cluster.ConfigFile, dir + "/launcher.local.conf");
}

TEST_F(LauncherFilesTest, KubernetesPluginWritesFalseFlagsAndSkipsEmptyTexts) {
  // The empty group and token must leave no admin-group or auth-token line, while the false
  // sslVerification must still give verify-ssl-certs=0.
  auto conf = NewKubernetesLauncherConfiguration("/opt/vq", 6000, owner, "", false, true,
                                                 "https://k8s.example:6443", "", "jobs", false,
                                                 "/etc/velmora/profiles.conf");
  // The old content is far longer than the new, so a write that did not drop it would leave a tail
  // of '#' behind.
  WriteFile(dir + "/launcher.kubernetes.conf", std::string(5000, '#'));
  auto path = conf.WriteFiles(dir);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(ReadFile(dir + "/launcher.kubernetes.conf"),
            "\nserver-user=" + owner +
                "\nenable-debug-logging=1\nprofile-config=/etc/velmora/profiles.conf\n"
                "api-url=https://k8s.example:6443\nkubernetes-namespace=jobs\nverify-ssl-certs=0\n");
  EXPECT_EQ(ReadFile(*path),
            "\n[server]\naddress=0.0.0.0\nport=6000\nserver-user=" + owner +
                "\nenable-debug-logging=1\nunprivileged=0\nauthorization-enabled=0\n"
                "\n[cluster]\nname=Kubernetes\ntype=kubernetes\nexe=/opt/vq/ext/velmora-kubernetes-launcher\n"
                "config-file=" + dir + "/launcher.kubernetes.conf\n");
  expectOwnerOnly(dir + "/launcher.kubernetes.conf");
}

// The configuration directory is made for the server user on the way, then the files go into
// it, secured or not.
TEST_F(LauncherFilesTest, ConfigDirectoryIsMadeForTheUserAndTakesTheFiles) {
  const std::string configDir = dir + "/etc/launcher";
  auto opened = OpenConfigDirectory(configDir, owner);
  ASSERT_TRUE(opened) << opened.error().Message();
  struct stat st {};
  ASSERT_EQ(stat(configDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, GetUsernameIds(owner)->uid);

  auto plain = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
  auto path = plain.GenerateFiles(false, *opened);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, configDir + "/launcher.conf");
  EXPECT_EQ(plain.Launcher.Server.EnableSSL, "");
  EXPECT_EQ(access((configDir + "/secure-cookie-key").c_str(), F_OK), -1);

  auto secured = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
  path = secured.GenerateFiles(true, *opened);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_NE(ReadFile(*path).find("\nenable-ssl=1\n"), std::string::npos) << ReadFile(*path);
  EXPECT_EQ(secured.Launcher.Server.SecureCookieKeyFile, configDir + "/secure-cookie-key");
  expectOwnerOnly(secured.Launcher.Server.SecureCookieKeyFile);
  auto host = HostName();
  ASSERT_TRUE(host);
  char expected[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(expected, HOST_NAME_MAX), 0);
  EXPECT_EQ(*host, expected);
}

TEST(LauncherRendering, IntegersOtherThanZeroAreWritten) {
  KubernetesPluginConfig k;
  k.ThreadPoolSize = 4;
  // A negative value counts as set: the test for leaving an integer out is zero, not "greater than
  // zero".
  k.FetchLimit = -1;
  // The value holds a '=' itself and must come out as it is, without quoting or escaping.
  k.AuthToken = "t=k";
  std::string out;
  k.writeToFile(out);
  EXPECT_EQ(out, "\nthread-pool-size=4\nauth-token=t=k\nfetch-limit=-1\n");
  LauncherConfig c;
  c.Server.RequestTimeoutSeconds = 30;
  c.Server.CACertificateFile = "/never/written";
  out.clear();
  c.writeToFile(out);
  // Section headings are written even when no key follows. The flags are absent here because a
  // plain LauncherConfig holds empty texts, not the "0" that the New functions fill in.
  EXPECT_EQ(out, "\n[server]\nrequest-timeout-seconds=30\n\n[cluster]\n");
}

TEST_F(LauncherFilesTest, UnknownServerUserFailsTheWrite) {
  auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, "no-such-user-vmq", "g", true, false);
  auto path = conf.WriteFiles(dir);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Message(), "user: unknown user no-such-user-vmq");
  EXPECT_EQ(FileExists(dir + "/launcher.conf"), false);

  auto missingDir = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false).WriteFiles(dir + "/none");
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(missingDir.error().Message(), "open " + dir + "/none: no such file or directory");
}

// A plugin file left open to others by an earlier hand never receives the token: the token goes
// into a new file that is owner-only from its creation, also when the write fails afterwards.
TEST_F(LauncherFilesTest, EarlierFileOpenToOthersNeverReceivesTheToken) {
  const std::string plugin = dir + "/launcher.kubernetes.conf";
  WriteFile(plugin, "old\n");
  ASSERT_EQ(chmod(plugin.c_str(), 0644), 0);
  const int held = open(plugin.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto conf = NewKubernetesLauncherConfiguration("/opt/vq", 6000, "no-such-user-vmq", "", false, false,
                                                 "https://k8s.example:6443", "tok3n", "jobs", true, "");
  ASSERT_FALSE(conf.WriteFiles(dir));
  struct stat st {};
  ASSERT_EQ(stat(plugin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(ReadFile(plugin).find("tok3n"), std::string::npos);
  char buf[64];
  EXPECT_EQ(pread(held, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "old\n");
  close(held);
}

TEST_F(LauncherFilesTest, SecuringNeedsADirectory) {
  auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
  for (auto [ssl, cookie] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    auto s = conf.SecureLauncher(ssl, cookie, "");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "Securing the launcher in any way requires a directory to put related files in.");
  }
  // With nothing to secure, the directory is not required and the configuration stays as it was
  // built.
  EXPECT_TRUE(conf.SecureLauncher(false, false, ""));
  EXPECT_EQ(conf.Launcher.Server.AuthorizationEnabled, "0");
  EXPECT_EQ(conf.Launcher.Server.EnableSSL, "");
}

TEST_F(LauncherFilesTest, SecuredRunsKeepTheCookieKeyAndRenewTheCertificates) {
  // gethostname need not terminate a name it cuts short; the extra zero byte, outside the length
  // passed, does.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, HOST_NAME_MAX), 0);
  std::string firstCert, firstRoot, key;
  for (int run = 0; run < 2; ++run) {
    // A new configuration for each run, so whatever carries over can only come from the directory.
    auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
    mode_t old = umask(0);
    auto s = conf.SecureLauncher(true, true, dir);
    umask(old);
    ASSERT_TRUE(s) << s.error().Message();
    const LauncherServerConfig& server = conf.Launcher.Server;
    EXPECT_EQ(server.EnableSSL, "1");
    EXPECT_EQ(server.AuthorizationEnabled, "1");
    EXPECT_EQ(server.CertificateFile, dir + "/velmora-quorbit-launcher.cert");
    EXPECT_EQ(server.CertificateKeyFile, dir + "/velmora-quorbit-launcher.key");
    EXPECT_EQ(server.CACertificateFile, dir + "/velmora-quorbit-launcher.ca");
    EXPECT_EQ(server.SecureCookieKeyFile, dir + "/secure-cookie-key");
    expectOwnerOnly(server.SecureCookieKeyFile);
    auto path = conf.WriteFiles(dir);
    ASSERT_TRUE(path);
    std::string text = ReadFile(*path);
    EXPECT_NE(text.find("\nenable-ssl=1\ncertificate-file=" + dir + "/velmora-quorbit-launcher.cert\n"
                        "certificate-key-file=" + dir + "/velmora-quorbit-launcher.key\n"
                        "secure-cookie-key-file=" + dir + "/secure-cookie-key\nunprivileged=1\n"
                        "authorization-enabled=1\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find(".ca"), std::string::npos) << text;
    auto subject = testing::Shell("openssl x509 -noout -subject -in " + server.CertificateFile);
    // openssl puts the organisation in quotes because it contains a comma.
    EXPECT_EQ(subject.output, std::string("subject=O = \"Velmora, PBC\", CN = ") + host + "\n");
    if (run == 0) {
      key = ReadFile(server.SecureCookieKeyFile);
      // The match covers the whole file, so a line end after the key would fail it. The fixed 4 is
      // the version digit, and one of 8, 9, a or b marks the variant.
      EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << key;
      firstCert = ReadFile(server.CertificateFile);
      firstRoot = ReadFile(server.CACertificateFile);
      // Opens the key to others so that the owner-only check of the second run proves that an
      // existing key file is narrowed too, not just a new one.
      chmod(server.SecureCookieKeyFile.c_str(), 0644);
    } else {
      EXPECT_EQ(ReadFile(server.SecureCookieKeyFile), key);
      // The renewed certificates sit under the same paths, so a copy read after the first run no
      // longer matches the files.
      EXPECT_NE(ReadFile(server.CertificateFile), firstCert);
      EXPECT_NE(ReadFile(server.CACertificateFile), firstRoot);
    }
  }
}

// Runs that secure the launcher at the same time end with one key, the one every run reads
// back; none of them sees a key that is empty or about to be replaced.
TEST_F(LauncherFilesTest, SecuringAtOnceLeavesOneWholeCookieKey) {
  constexpr int kRuns = 8;
  int results[2];
  // Made before the forks, so that every child inherits the write end.
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
      // _exit keeps a child from returning into the test runner, where TearDown would remove the
      // directory the others still use. Status 2 means securing failed, 3 that the pipe write did.
      if (!conf.SecureLauncher(false, true, dir)) _exit(2);
      // 36 characters and the line end: one atomic write to the pipe.
      const std::string line = ReadFile(conf.Launcher.Server.SecureCookieKeyFile) + "\n";
      _exit(write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3);
    }
    pids.push_back(pid);
  }
  // The parent's own write end must go, or the read loop below would never see the end of the
  // data.
  close(results[1]);
  // Waiting before reading works only because the output fits in the pipe's buffer: 8 lines of 37
  // bytes are 296. With far more runs the children would block in write and this loop would hang.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string seen;
  char buf[512];
  for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  close(results[0]);
  const std::string key = ReadFile(dir + "/secure-cookie-key");
  EXPECT_EQ(key.size(), 36u);
  std::string want;
  // All lines must be equal, so the order in which the children finish does not matter.
  for (int i = 0; i < kRuns; ++i) want += key + "\n";
  EXPECT_EQ(seen, want);
  expectOwnerOnly(dir + "/secure-cookie-key");
  // Nothing but the key is left in the folder.
  EXPECT_EQ(testing::Shell("ls -A " + dir).output, "secure-cookie-key\n");
}

// The six files of a secured run, by their names in the directory.
const char* const kSecuredFiles[] = {"launcher.conf", "launcher.local.conf", "secure-cookie-key",
                                     "velmora-quorbit-launcher.key", "velmora-quorbit-launcher.cert",
                                     "velmora-quorbit-launcher.ca"};

// What another account can leave at a file's name is replaced by a new file; nothing it points
// to, nothing it shares its inode with, is created, changed or written. A folder at a name is an
// error naming it.
TEST_F(LauncherFilesTest, WhatStandsAtAFilesNameIsReplacedNeverWrittenThrough) {
  const std::string outside = testing::MakeTempDir("lm_outside");
  const std::string victim = outside + "/victim";
  WriteFile(victim, "victim\n");
  ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
  const struct {
    const char* kind;
    std::function<void(const std::string& at, const std::string& name)> plant;
  } plants[] = {
      {"link to a file", [&](const std::string& at, const std::string&) { ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); }},
      {"dangling link", [&](const std::string& at, const std::string& name) {
         ASSERT_EQ(symlink((outside + "/" + name).c_str(), at.c_str()), 0);
       }},
      {"FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
      {"second name of a file", [&](const std::string& at, const std::string&) { ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); }},
  };
  for (const auto& p : plants) {
    for (const char* name : kSecuredFiles) p.plant(dir + "/" + name, name);
    auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
    auto secured = conf.SecureLauncher(true, true, dir);
    ASSERT_TRUE(secured) << p.kind << ": " << secured.error().Message();
    auto path = conf.WriteFiles(dir);
    ASSERT_TRUE(path) << p.kind << ": " << path.error().Message();
    for (const char* name : kSecuredFiles) {
      struct stat st {};
      ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << p.kind << ": " << name;
      EXPECT_EQ(st.st_nlink, 1u) << p.kind << ": " << name;
      expectOwnerOnly(dir + "/" + name);
      EXPECT_FALSE(FileExists(outside + "/" + name).value()) << p.kind << ": " << name;
    }
    EXPECT_TRUE(std::regex_match(ReadFile(dir + "/secure-cookie-key"), std::regex("[0-9a-f-]{36}"))) << p.kind;
    EXPECT_EQ(ReadFile(victim), "victim\n") << p.kind;
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << p.kind;
    EXPECT_EQ(st.st_uid, geteuid()) << p.kind;
    EXPECT_EQ(st.st_nlink, 1u) << p.kind;
    testing::RemoveTree(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  testing::RemoveTree(outside);

  for (const char* name : {"launcher.conf", "secure-cookie-key", "velmora-quorbit-launcher.cert"}) {
    ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
    auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
    util::Status secured = conf.SecureLauncher(true, true, dir);
    std::string error = secured ? "" : secured.error().Message();
    if (secured) {
      auto written = conf.WriteFiles(dir);
      ASSERT_FALSE(written) << name;
      error = written.error().Message();
    }
    const std::string at = dir + "/" + name;
    EXPECT_EQ(error,
              std::string(name) == "secure-cookie-key" ? "cannot create " + at + ": is a directory" : "rename " + at + ": is a directory");
    testing::RemoveTree(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
}

// A reader that holds a file of an earlier run open, from the time it was open to others, reads
// the old content: new keys and files go into new inodes. The cookie key is kept, in its inode.
TEST_F(LauncherFilesTest, ReadersOfEarlierFilesNeverSeeTheNewOnes) {
  std::vector<int> held;
  for (const char* name : kSecuredFiles) {
    const std::string at = dir + "/" + name;
    WriteFile(at, std::string("earlier ") + name);
    ASSERT_EQ(chmod(at.c_str(), 0644), 0);
    held.push_back(open(at.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.back(), 0);
  }
  struct stat keyBefore {};
  ASSERT_EQ(stat((dir + "/secure-cookie-key").c_str(), &keyBefore), 0);
  auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
  ASSERT_TRUE(conf.SecureLauncher(true, true, dir));
  ASSERT_TRUE(conf.WriteFiles(dir));
  for (size_t i = 0; i < held.size(); ++i) {
    char buf[256];
    const ssize_t n = pread(held[i], buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), std::string("earlier ") + kSecuredFiles[i]);
    close(held[i]);
    expectOwnerOnly(dir + "/" + kSecuredFiles[i]);
  }
  EXPECT_EQ(ReadFile(dir + "/velmora-quorbit-launcher.key").rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  struct stat keyAfter {};
  ASSERT_EQ(stat((dir + "/secure-cookie-key").c_str(), &keyAfter), 0);
  EXPECT_EQ(keyAfter.st_ino, keyBefore.st_ino);
  EXPECT_EQ(ReadFile(dir + "/secure-cookie-key"), "earlier secure-cookie-key");
  EXPECT_EQ(testing::Shell("ls -A " + dir).output,
            "launcher.conf\nlauncher.local.conf\nsecure-cookie-key\nvelmora-quorbit-launcher.ca\n"
            "velmora-quorbit-launcher.cert\nvelmora-quorbit-launcher.key\n");
}

// Only the launcher's own regular key is kept: root's or the server user's, one link, not empty.
TEST_F(LauncherFilesTest, CookieKeyIsKeptOnlyWhenItIsTheLaunchersOwnFile) {
  const std::string key = dir + "/secure-cookie-key";
  const std::string earlier = "0f0e0d0c-0b0a-4908-8706-050403020100";
  const struct {
    const char* kind;
    std::function<void()> plant;
    bool kept;
    bool rootOnly;
  } cases[] = {
      {"the server user's", [&] { WriteFile(key, earlier); ASSERT_EQ(chown(key.c_str(), GetUsernameIds(owner)->uid, GetUsernameIds(owner)->gid), 0); }, true, false},
      {"root's", [&] { WriteFile(key, earlier); }, true, true},
      {"another account's", [&] { WriteFile(key, earlier); ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0); }, false, true},
      {"empty", [&] { WriteFile(key, ""); }, false, false},
      {"with a second name", [&] { WriteFile(key, earlier); ASSERT_EQ(link(key.c_str(), (dir + "/second").c_str()), 0); }, false, false},
  };
  for (const auto& c : cases) {
    if (c.rootOnly && geteuid() != 0) continue;
    c.plant();
    auto conf = NewLocalLauncherConfiguration("/opt/vq", 5559, owner, "g", true, false);
    ASSERT_TRUE(conf.SecureLauncher(false, true, dir)) << c.kind;
    const std::string now = ReadFile(key);
    if (c.kept) {
      EXPECT_EQ(now, earlier) << c.kind;
    } else {
      EXPECT_NE(now, earlier) << c.kind;
      EXPECT_EQ(now.size(), 36u) << c.kind;
    }
    expectOwnerOnly(key);
    if (std::string(c.kind) == "with a second name") {
      EXPECT_EQ(ReadFile(dir + "/second"), earlier);
    }
    testing::RemoveTree(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
}

TEST(UUID, IsVersionFourAndRandom) {
  auto a = NewUUID(), b = NewUUID();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << *a;
  // 122 of the 128 bits are random, so two equal values mean a broken source and not chance.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vmq::launcher_manager
