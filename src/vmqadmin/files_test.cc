// The files vmqadmin reads and writes, as administrators and package scripts meet them: devices
// named by mistake, runs that meet on the same files, a first run on a fresh installation.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/crypt/key_source.h"
#include "util/crypt/sealed_value.h"
#include "project/project.h"
#include "util/files.h"
#include "util/sprintf.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"
#include "vmqadmin/vmqadmin_for_test.h"

namespace vmq::vmqadmin {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using testrun::Outcome;

class FilesTest : public ::testing::Test {
 protected:
  // A configuration that resolves on any machine, every path of it in the temporary folder.
  std::string WriteConfig(const std::string& name, const std::string& extra = "") {
    return tmp.File(name, 0644, testrun::ConfigThatResolves(tmp.path()) + extra);
  }
  Outcome Vmqadmin(const std::vector<std::string>& args, const std::string& input = "") {
    return testrun::RunOnce(args, input);
  }
  // The names in the folder that are not the test's own files: temporary files left behind.
  std::set<std::string> Entries() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) out.insert(e.path().filename().string());
    return out;
  }

  util::TempDirForTest tmp;
};

// Devices and FIFOs named as configuration or migration files are refused without reading a
// byte; nothing hangs, nothing grows, nothing is written over them.
TEST_F(FilesTest, DevicesAreRefusedAsConfigurationFiles) {
  const std::string file = WriteConfig("server.gcfg");
  for (const std::string device : {"/dev/zero", "/dev/urandom"}) {
    Outcome r = Vmqadmin({"configure", "--config", device});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.Messages().front(), device + ": error: cannot read the file: read " + device +
                                        ": not a regular file; the rest was checked against defaults only");

    // The migration file is optional: its failure is reported and the run goes on.
    for (const std::string& task : {std::string(), std::string("-append-migration")}) {
      std::vector<std::string> args = {"configure", "--config", file, "-migration-config", device};
      if (!task.empty()) args.push_back(task);
      r = Vmqadmin(args);
      EXPECT_EQ(r.status, 0) << task << r.err;
      // A check reports it as a problem of the file; a task shows the library's line.
      EXPECT_EQ(r.Messages().front(),
                task.empty() ? device + ": warning: cannot read the migration file: read " + device + ": not a regular file"
                             : "Couldn't read migration file '" + device + "': read " + device + ": not a regular file");
      struct stat st{};
      ASSERT_EQ(::stat(device.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " was replaced";
    }
  }
}

// Two runs writing the same generated file at once: the file is always the whole output of one.
TEST_F(FilesTest, GeneratedFileIsOneRunsWholeOutput) {
  const std::string file = WriteConfig("server.gcfg");
  const std::string out = tmp / "out.gcfg";
  const std::vector<std::string> documented = {"configure", "--config", file, "-generate-config", out,
                                               "-generate-options=document"};
  const std::vector<std::string> sections = {"configure", "--config", file, "-generate-config", out,
                                             "-generate-sections=Server,HTTP"};
  ASSERT_EQ(Vmqadmin(documented).status, 0);
  const std::string a = ReadFile(out);
  ASSERT_EQ(Vmqadmin(sections).status, 0);
  const std::string b = ReadFile(out);
  ASSERT_NE(a, b);
  const auto before = Entries();
  for (int trial = 0; trial < 20; trial++) {
    for (const Outcome& r : testrun::RunAtOnce({documented, sections})) EXPECT_EQ(r.status, 0) << r.err;
    const std::string now = ReadFile(out);
    EXPECT_TRUE(now == a || now == b) << "trial " << trial << ": a mix of " << now.size() << " bytes";
    EXPECT_EQ(util::ModeOf(out), 0644u);
  }
  EXPECT_EQ(Entries(), before);
}

// Two -append-migration runs at once move the settings once; both succeed.
TEST_F(FilesTest, AppendMigrationRunsAtOnceMoveTheSettingsOnce) {
  const std::string file = WriteConfig("server.gcfg");
  const std::string original = ReadFile(file);
  const std::string migration = tmp / "server-migration.gcfg";
  const std::string migrated = "[Server]\nRVersion = /opt/R/4.4\n[HTTP]\nListen = \":4000\"\n";
  const std::string block =
      "\n; Migrated settings section. Feel free to reorganize them.\n"
      "[Server]\nRVersion = \"/opt/R/4.4\"\n\n[HTTP]\nListen = \":4000\"\n\n";
  const std::vector<std::string> append = {"configure", "--config", file, "-append-migration"};
  for (int trial = 0; trial < 20; trial++) {
    tmp.File("server.gcfg", 0644, original);
    tmp.File("server-migration.gcfg", 0600, migrated);
    const std::vector<Outcome> runs = testrun::RunAtOnce({append, append});
    for (const Outcome& r : runs) EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file), original + block) << "trial " << trial;
    EXPECT_EQ(ReadFile(migration), "");
    EXPECT_FALSE(fs::exists(tmp / ".server.gcfg.append-migration"));
    int moved = 0;
    for (const Outcome& r : runs) {
      moved += r.LastMessage() == "Keeping an empty migration file for future use at: " + migration;
    }
    EXPECT_EQ(moved, 1) << runs[0].err << runs[1].err;
  }
  EXPECT_EQ(util::ModeOf(file), 0644u) << "the main file keeps its mode";
}

// Six encrypt runs at once on an installation that has never started: all succeed, the key's
// folders are made as the hierarchy makes them, and every value opens with the one key file.
TEST_F(FilesTest, EncryptRunsAtOnceOnAFreshInstallationShareOneKey) {
  const std::string file = WriteConfig("server.gcfg");
  const std::vector<std::string> encrypt = {"configure", "--config", file, "-encrypt-config-value"};
  for (int trial = 0; trial < 5; trial++) {
    fs::remove_all(tmp / "data");
    const std::vector<Outcome> runs = testrun::RunAtOnce(std::vector(6, encrypt), "hunter2\n");
    const std::string keyFile = tmp / "data/db/secret.key";
    auto key = util::crypt::NewKeySource(keyFile, false);
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    for (const Outcome& r : runs) {
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(r.out.ends_with("\n"));
      EXPECT_EQ(util::crypt::DecryptString(**key, r.out.substr(0, r.out.size() - 1)), "hunter2");
    }
    EXPECT_EQ(util::ModeOf(tmp / "data"), 0701u);
    EXPECT_EQ(util::ModeOf(tmp / "data/db"), 0700u);
    EXPECT_EQ(util::ModeOf(keyFile), 0600u);
    EXPECT_EQ(fs::file_size(keyFile), 1024u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "data/db"), {}), 1) << "only the key file";
  }
  // One run reports what it made; the server's start afterwards has nothing to repair there.
  fs::remove_all(tmp / "data");
  Outcome first = Vmqadmin(encrypt, "x\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.Starting({"Creating"}), (std::vector<std::string>{"Creating data directory: " + tmp / "data",
                                                                     "Creating database directory: " + tmp / "data/db"}));
  Outcome prepare = Vmqadmin({"prepare", "--config", file});
  ASSERT_EQ(prepare.status, 0) << prepare.err;
  EXPECT_EQ(prepare.Starting({"Updating"}), std::vector<std::string>{});
  EXPECT_EQ(prepare.Starting({"Using data directory", "Using database directory", "Creating data directory",
                              "Creating database directory"}),
            (std::vector<std::string>{"Using data directory: " + tmp / "data",
                                      "Using database directory: " + tmp / "data/db",
                                      "Using database directory: " + tmp / "data/db"}));
}

// A key file folder that cannot be made is named in the error.
TEST_F(FilesTest, EncryptNamesTheFolderItCouldNotMake) {
  tmp.File("blocker", 0600);
  const std::string file = WriteConfig("server.gcfg", "[Database]\nDir = " + tmp / "blocker/db" + "\n");
  Outcome r = Vmqadmin({"configure", "--config", file, "-encrypt-config-value"}, "x\n");
  EXPECT_EQ(r.status, 1);
  // Database.Dir is the file's last line.
  const std::string text = util::ReadFile(file).value();
  const std::string line = std::to_string(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(r.Starting({file}), std::vector<std::string>{file + ":" + line + ": error: Unable to create the directory of the key file " +
                                                          tmp / "blocker/db/secret.key" + ": stat " + tmp / "blocker/db" +
                                                          ": not a directory"});
  EXPECT_EQ(r.out, "");
}

// Files that other accounts could have changed, as the server's start takes them: a key file
// they can write (or a link in its place) stops the check and the start; a key file they can
// read, and a configuration file they can change, are used with a warning in both.
TEST_F(FilesTest, FilesOthersCouldChange) {
  if (!util::RunningAsRoot()) GTEST_SKIP() << "needs root to prepare folders for the run-as account nobody";
  const group* g = ::getgrgid(::getgid());
  const std::string grp = g ? g->gr_name : std::to_string(::getgid());
  const std::string file = WriteConfig("server.gcfg"), key = tmp / "data/db/secret.key";
  const std::string hex(1024, 'a'), elsewhere = tmp / "elsewhere.key";
  const std::string valid = "Configuration is valid: " + file + "; on-premises edition of Velmora Quorbit v" +
                            project::Version + "\n";
  const std::string invalid = "Configuration is not valid: 1 error in " + file + "\n";
  const std::string exposedConfig = "Other accounts can change the configuration file " + util::Quote(file) +
                                    ": the group " + grp + " and every account can write it (mode 0666)";
  const std::string readableKey = "Other accounts can read the key file " + key + ": the group " + grp +
                                  " and every account can read it (mode 0644)";
  const std::string writableKey = "the key file " + key + " can be changed by other accounts: every account can "
                                  "write it (mode 0602); only root or the server's own account may own and write it";
  const struct {
    const char* what;
    mode_t configMode;
    std::function<void()> makeKey;
    int status;
    std::string check;                 // what the check writes on standard error
    std::vector<std::string> started;  // prepare's warnings and last line, as the start writes them
  } cases[] = {
      {"configuration others can write", 0666, [] {}, 0,
       file + ": warning: " + exposedConfig + "; let only root write the file and the folders above it\n",
       {"Warning: " + exposedConfig}},
      {"key others can read", 0644, [&] { tmp.File("data/db/secret.key", 0644, hex); }, 0,
       "warning: " + readableKey + "\n", {"Warning: " + readableKey}},
      {"key others can write", 0644, [&] { tmp.File("data/db/secret.key", 0602, hex); }, 1,
       "default: error: " + writableKey + "\n" + invalid, {writableKey}},
      {"link to a key", 0644,
       [&] { fs::create_symlink(tmp.File("elsewhere.key", 0600, hex), key); }, 1,
       "default: error: open " + key + ": is a symbolic link\n" + invalid, {"open " + key + ": is a symbolic link"}},
      {"dangling link", 0644, [&] { fs::create_symlink(elsewhere, key); }, 1,
       "default: error: open " + key + ": is a symbolic link\n" + invalid, {"open " + key + ": is a symbolic link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "data");
    fs::remove(elsewhere);
    tmp.Dir("data", 0701);
    tmp.Dir("data/db", 0700);
    ASSERT_EQ(::chmod(file.c_str(), c.configMode), 0);
    c.makeKey();
    const bool linked = fs::is_symlink(key), existed = fs::exists(key);
    const std::string keyBefore = existed && !linked ? ReadFile(key) : "";

    Outcome check = Vmqadmin({"configure", "--config", file});
    EXPECT_EQ(check.status, c.status) << check.err;
    EXPECT_EQ(check.err, c.check);
    EXPECT_EQ(check.out, c.status == 0 ? valid : "");

    Outcome start = Vmqadmin({"prepare", "--config", file});
    EXPECT_EQ(start.status, c.status) << start.err;
    std::vector<std::string> said = start.Starting({"Warning: Other accounts"});
    if (c.status != 0) said.push_back(start.LastMessage());
    EXPECT_EQ(said, c.started);
    // Nothing was written over a key file, nor made through a link.
    if (linked) {
      EXPECT_TRUE(fs::is_symlink(key));
      EXPECT_EQ(fs::exists(elsewhere), std::string(c.what) == "link to a key");
    } else if (existed) {
      EXPECT_EQ(ReadFile(key), keyBefore);
    }
  }
}

}  // namespace
}  // namespace vmq::vmqadmin
