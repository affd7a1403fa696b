// vmqadmin prepare over a fresh folder: the hierarchy as the server's start makes it.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/crypt/key_source.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"
#include "vmqadmin/vmqadmin_for_test.h"

namespace vmq::vmqadmin {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using testrun::Outcome;

// The mode is compared with all twelve permission bits, so a set-user-ID, set-group-ID or sticky
// bit that is not listed here also counts as a difference.
struct Expected {
  mode_t mode;
  bool runAs;  // owned by the run-as account (nobody), else by the process (root)
};

// Every folder of the hierarchy below the test folder, with its mode and owner.
const std::map<std::string, Expected>& HierarchyTable() {
  // The keys are matched as plain text against fs::relative, so they need forward slashes and no
  // slash at either end. Being static, the table is built on the first call and the returned
  // reference stays valid for the whole run.
  static const std::map<std::string, Expected> table = {
      {"data", {0701, false}},
      {"quorbit-workspaces", {0700, false}},
      {"data/db", {0700, false}},
      {"data/metrics", {0700, true}},
      {"data/metrics/rrd", {0700, true}},
      {"data/apps", {0711, false}},
      {"data/bookmarks", {0711, false}},
      {"data/reports", {0711, false}},
      {"data/overrides", {0700, false}},
      {"data/overrides/manual", {0700, false}},
      {"data/overrides/variant", {0700, false}},
      {"data/R", {0700, true}},
      {"data/kestrow", {0750, true}},
      {"data/python-packages", {0750, true}},
      {"data/python-environments", {0750, true}},
      {"data/python-environment-locks", {0770, true}},
      {"data/git", {0750, true}},
      {"data/jobs", {0700, false}},
      {"data/bundles", {0700, false}},
      {"data/images", {0700, false}},
      {"mnt", {0711, false}},
      {"mnt/app", {0700, false}},
      {"mnt/bookmarks", {0700, false}},
      {"mnt/report", {0700, false}},
      {"mnt/R", {0700, false}},
      {"mnt/kestrow", {0700, false}},
      {"mnt/source-packages", {0700, false}},
      {"mnt/empty", {0700, false}},
      {"mnt/tmp", {0700, false}},
      {"mnt/python-packages", {0700, false}},
      {"mnt/python-environments", {0700, false}},
      {"mnt/python-environment-locks", {0700, false}},
      {"mnt/git", {0700, false}},
      {"mnt/metrics", {0700, false}},
      {"mnt/job", {0700, false}},
  };
  return table;
}

class PrepareTest : public ::testing::Test {
 protected:
  std::string WriteConfig(const std::string& extra = "") {
    return tmp.File("server.gcfg", 0644, testrun::ConfigThatResolves(tmp.path()) + "[Metrics]\nEnabled = true\n" + extra);
  }
  Outcome Vmqadmin(const std::vector<std::string>& args) { return testrun::RunOnce(args); }

  // Every entry below the test folder but the configuration file, with mode and owner, and the
  // key file's content: equal snapshots mean that nothing changed.
  std::string Snapshot() {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      struct stat st{};
      ::lstat(e.path().c_str(), &st);
      out += e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
             std::to_string(st.st_gid);
      if (e.path().filename() == "secret.key") out += " " + ReadFile(e.path().string());
      out += "\n";
    }
    return out;
  }

  util::TempDirForTest tmp;
};

TEST_F(PrepareTest, MakesTheHierarchyOnceWithItsModesAndOwners) {
  if (!util::RunningAsRoot()) GTEST_SKIP() << "needs root to hand folders to the run-as account nobody";
  const std::string file = WriteConfig();
  const auto nobody = util::GetUsernameIds("nobody");
  ASSERT_TRUE(nobody) << nobody.error().Message();

  Outcome first = Vmqadmin({"prepare", "--config", file});
  ASSERT_EQ(first.status, 0) << first.err;
  // One line per "Creating" line (data/metrics comes with data/metrics/rrd).
  EXPECT_EQ(first.out, "Installation prepared: " + std::to_string(HierarchyTable().size() - 1) +
                           " directories created, 0 repaired, key file created (status 0)\n");

  // Exactly the folders of the table, each with its mode and owner, and the key file.
  std::map<std::string, Expected> found;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    if (!e.is_directory()) continue;
    const std::string rel = fs::relative(e.path(), tmp.path()).string();
    struct stat st{};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    found[rel] = {static_cast<mode_t>(st.st_mode & 07777), st.st_uid == nobody->uid};
    const util::Ownership want = HierarchyTable().contains(rel) && HierarchyTable().at(rel).runAs
                                     ? *nobody
                                     : util::Ownership{0, 0};
    EXPECT_EQ(st.st_uid, want.uid) << rel;
    EXPECT_EQ(st.st_gid, want.gid) << rel;
  }
  for (const auto& [rel, want] : HierarchyTable()) {
    ASSERT_TRUE(found.contains(rel)) << rel << " was not made";
    EXPECT_EQ(found[rel].mode, want.mode) << rel;
  }
  EXPECT_EQ(found.size(), HierarchyTable().size());
  const std::string key = tmp / "data/db/secret.key";
  EXPECT_EQ(util::ModeOf(key), 0600u);
  EXPECT_TRUE(std::regex_match(ReadFile(key), std::regex("[0-9a-f]{1024}")));
  EXPECT_TRUE(util::crypt::NewKeySource(key, false).has_value());

  // The Part's own lines: what was made, and the repairs that ran.
  const std::vector<std::string> created = first.Starting({"Creating "});
  // One line per folder of the table, but data/metrics, which comes with data/metrics/rrd.
  EXPECT_EQ(created.size(), HierarchyTable().size() - 1) << first.err;
  EXPECT_EQ(created.front(), "Creating data directory: " + tmp / "data");
  EXPECT_EQ(first.Starting({"Checking ownership and permissions for the "}).size(), 6u);

  // A second run changes nothing and says so.
  const std::string before = Snapshot();
  Outcome second = Vmqadmin({"prepare", "--config", file});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(second.Starting({"Creating ", "Updating "}), std::vector<std::string>{});
  EXPECT_EQ(second.Starting({"Using data directory: "}),
            std::vector<std::string>{"Using data directory: " + tmp / "data"});
  EXPECT_EQ(second.out, "Installation prepared: 0 directories created, 0 repaired, key file kept (status 0)\n");
}

// prepare's own lines: the key file it made, no "Using" line for a folder it has just made, and
// the summary; -q leaves the problems alone, --format json gives them and the summary as objects.
TEST_F(PrepareTest, SaysWhatItMadeAndKept) {
  if (!util::RunningAsRoot()) GTEST_SKIP() << "needs root to hand folders to the run-as account nobody";
  const std::string file = WriteConfig();
  Outcome first = Vmqadmin({"prepare", "--config", file});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string key = tmp / "data/db/secret.key";
  EXPECT_EQ(first.Starting({"Created key file: "}),
            std::vector<std::string>{"Created key file: " + key + " (mode 0600, owner root)"});
  EXPECT_EQ(first.Starting({"Creating database directory: ", "Using database directory: "}),
            std::vector<std::string>{"Creating database directory: " + tmp / "data/db"});

  Outcome quiet = Vmqadmin({"prepare", "-q", "--config", file});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.Starting({"Using ", "Creating ", "Loaded "}), std::vector<std::string>{});

  ASSERT_EQ(::chmod((tmp / "data").c_str(), 0700), 0);
  Outcome json = Vmqadmin({"prepare", "--format", "json", "--config", WriteConfig("[Server]\nSameSite = Lax\n")});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out, "{\"created\":0,\"repaired\":1,\"keyFile\":\"kept\",\"status\":0}\n");
}

// A file the start-up refuses is told in the check's form before the start-up's line; a failure
// on the disk names the setting it comes from.
TEST_F(PrepareTest, FailuresNameTheirLineAndSetting) {
  const std::string broken = WriteConfig("[Servr]\nAddress = https://quorbit.example.com\n");
  Outcome r = Vmqadmin({"prepare", "--config", broken});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\n" + broken + ":13: error: unknown section [Servr]; did you mean [Server]?\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "Installation not prepared: 0 directories created, 0 repaired, no key file made (status 1)\n");
  EXPECT_FALSE(fs::exists(tmp / "data"));

  Outcome json = Vmqadmin({"prepare", "--format", "json", "--config", broken});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(json.out.starts_with("{\"file\":\"" + broken + "\",\"line\":13,\"setting\":\"Servr\"")) << json.out;
  EXPECT_TRUE(json.out.ends_with("{\"created\":0,\"repaired\":0,\"keyFile\":\"none\",\"status\":1}\n")) << json.out;

  tmp.File("file", 0644, "not a folder");
  const std::string under = WriteConfig("[Server]\nDataDir = " + tmp / "file/data" + "\n");
  r = Vmqadmin({"prepare", "--config", under});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.LastMessage().starts_with("Server.DataDir: ")) << r.err;
  EXPECT_EQ(r.out, "Installation not prepared: 0 directories created, 0 repaired, no key file made (status 1)\n");
}

// An existing data directory that lacks bits gets them, with the Part's line.
TEST_F(PrepareTest, AddsMissingPermissionsToTheDataDirectory) {
  if (!util::RunningAsRoot()) GTEST_SKIP() << "needs root to hand folders to the run-as account nobody";
  const std::string file = WriteConfig();
  // The folder exists before the run with 0700, one bit short of the 0701 that the table asks for,
  // so prepare has to add the search bit for others and not create the folder.
  tmp.Dir("data", 0700);
  Outcome r = Vmqadmin({"prepare", "--config", file});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly one line is expected, since the other folders do not exist yet and are created, not
  // updated.
  EXPECT_EQ(r.Starting({"Updating "}), std::vector<std::string>{"Updating permissions for directory: " + tmp / "data"});
  EXPECT_EQ(util::ModeOf(tmp / "data"), 0701u);
}

// A data directory that is not a directory stops prepare before it changes anything: the file
// keeps its mode, and no other folder of the hierarchy is made.
TEST_F(PrepareTest, ADataDirectoryThatIsAFileIsRefusedBeforeAnyChange) {
  const std::string file = WriteConfig();
  const std::string data = tmp.File("data", 0644, "not a folder");
  Outcome r = Vmqadmin({"prepare", "--config", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.LastMessage(), "Unable to use the data directory " + data +
                                 " (Server.DataDir): it is a regular file owned by " + util::CurrentUser()->username +
                                 ", not a directory");
  EXPECT_EQ(util::ModeOf(data), 0644u);
  EXPECT_EQ(ReadFile(data), "not a folder");
  EXPECT_EQ(r.Starting({"Creating ", "Updating "}), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(tmp / "quorbit-workspaces"));
  EXPECT_FALSE(fs::exists(tmp / "mnt"));
}

// Goes through the three exit statuses of Prepare: 1 for a configuration that is refused, 2 for a
// task it does not take, 0 for the usage text. It runs without root as well, because each case
// ends before the data directory is made.
TEST_F(PrepareTest, FailuresAndTasksOfConfigure) {
  const std::string file = WriteConfig();
  Outcome root = Vmqadmin({"prepare", "--config", WriteConfig("[Applications]\nRunAs = root\n")});
  EXPECT_EQ(root.status, 1);
  EXPECT_EQ(root.LastMessage(), "The Applications.RunAs property cannot reference an administrative user.");
  EXPECT_FALSE(fs::exists(tmp / "data"));

  // The configuration is written again without the RunAs line, so the option is the sole reason
  // for the refusal. Prepare checks for tasks before it resolves the configuration, hence neither
  // the data directory nor the output file appears.
  Outcome task = Vmqadmin({"prepare", "--config", WriteConfig(), "-generate-config", tmp / "x.gcfg"});
  EXPECT_EQ(task.status, 2);
  EXPECT_EQ(task.LastMessage(),
            "vmqadmin prepare: -generate-config, -encrypt-config-value and -append-migration belong to \"vmqadmin "
            "configure\"");
  EXPECT_FALSE(fs::exists(tmp / "data"));
  EXPECT_FALSE(fs::exists(tmp / "x.gcfg"));

  // No configuration is named here: Prepare first sees that the parser would answer with status 0,
  // and then loads without requiring a file. The usage text goes to standard error.
  Outcome help = Vmqadmin({"prepare", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of Velmora Quorbit:\n")) << help.err;
}

}  // namespace
}  // namespace vmq::vmqadmin
