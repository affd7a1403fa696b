// vmqadmin as an administrator runs it: the built program over real configuration files, with
// every path of the configuration inside a temporary directory.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "project/project.h"
#include "util/crypt/key_source.h"
#include "util/crypt/sealed_value.h"
#include "util/process.h"
#include "util/temp_dir_for_test.h"

extern char** environ;

namespace vmq::vmqadmin {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
  // Messages of the standard log lines on standard error, the date and time removed.
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      lines.push_back(line.size() > 20 && line[4] == '/' && line[13] == ':' ? line.substr(20) : line);
    }
    return lines;
  }
  std::string lastMessage() const {
    auto m = messages();
    return m.empty() ? "" : m.back();
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below dir with its mode, size and content: equal snapshots mean nothing changed.
std::string snapshot(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out += e.path().string() + " " + std::to_string(util::ModeOf(e.path().string()));
    if (e.is_regular_file()) out += " " + readFile(e.path().string());
    out += "\n";
  }
  return out;
}

class VmqadminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir = tmp / "data";
    launcherDir = tmp / "launcher";
    // The launcher's files belong to its user; only root can hand them to another account.
    if (util::RunningAsRoot()) {
      launcherUser = "nobody";
      launcherGroup = "nogroup";
    } else {
      const passwd* pw = ::getpwuid(::geteuid());
      const group* gr = ::getgrgid(::getegid());
      launcherUser = pw->pw_name;
      launcherGroup = gr->gr_name;
    }
  }

  // A configuration that resolves on any machine, with extra lines appended.
  std::string writeConfig(const std::string& name, const std::string& extra = "") {
    return tmp.File(name, 0644,
                    "[Server]\n"
                    "DataDir = " + dataDir + "\n"
                    "[Applications]\n"
                    "RunAs = nobody\n"
                    "Pandoc1Dir = " + tmp.path() + "\n"
                    "Pandoc2Dir = " + tmp.path() + "\n"
                    "Pandoc211Dir = " + tmp.path() + "\n"
                    "[Launcher]\n"
                    "ConfigDir = " + launcherDir + "\n"
                    "User = " + launcherUser + "\n"
                    "Group = " + launcherGroup + "\n" + extra);
  }

  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      std::string_view v = *e;
      if (v.starts_with("VELMORA_QUORBIT_") || v.starts_with("QUORBIT=")) continue;
      env.emplace_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    const std::string outPath = tmp / ".stdout", errPath = tmp / ".stderr";
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    Outcome o;
    auto pid = util::StartProcess({.program = std::string(VMQ_BIN_DIR) + "/vmqadmin",
                                   .args = args,
                                   .env = env,
                                   .stdinFd = in[0],
                                   .stdoutFd = out,
                                   .stderrFd = err});
    ::close(in[0]);
    ::close(out);
    ::close(err);
    EXPECT_TRUE(pid.has_value());
    if (pid) {
      auto ws = util::WaitProcess(*pid);
      if (ws && WIFEXITED(*ws)) o.status = WEXITSTATUS(*ws);
    }
    o.out = readFile(outPath);
    o.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return o;
  }

  util::TempDirForTest tmp;
  std::string dataDir, launcherDir, launcherUser, launcherGroup;
};

TEST_F(VmqadminTest, CheckPassesAndTouchesNothing) {
  const std::string file = writeConfig("server.gcfg");
  const std::string before = snapshot(tmp.path());

  Outcome o = run({"configure", "--config", file});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Configuration is valid: " + file + "; on-premises edition of Velmora Quorbit v" + project::Version + "\n");
  EXPECT_EQ(snapshot(tmp.path()), before);
  EXPECT_FALSE(fs::exists(dataDir));
}

// The edition comes from the environment, and with it the options that exist.
TEST_F(VmqadminTest, CheckInTheCloudEdition) {
  const std::string file = writeConfig("server.gcfg");
  const std::vector<std::string> cloud = {"VELMORA_QUORBIT_EDITION=cloud"};

  Outcome o = run({"configure", "--config", file}, "", cloud);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Configuration is valid: " + file + "; cloud edition of Velmora Quorbit v" + project::Version + "\n");

  o = run({"configure", "--config", file, "-run-as", "nobody"}, "", cloud);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("flag provided but not defined: -run-as\n"), std::string::npos) << o.err;
}

TEST_F(VmqadminTest, CheckNamesTheMigrationFileThatChangesTheSettings) {
  const std::string file = writeConfig("server.gcfg");
  const std::string migration = tmp.File("server-migration.gcfg", 0600, "[HTTP]\nListen = :4000\n");

  Outcome o = run({"configure", "--config", file});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Configuration is valid: " + file + " with the migrated settings of " + migration +
                       "; on-premises edition of Velmora Quorbit v" + project::Version + "\n");
}

// A configuration that cannot be used ends with status 1 and the library's own message.
TEST_F(VmqadminTest, UnusableConfigurationFailsWithTheLibrarysMessage) {
  struct Case {
    std::string name, extra, message;
  };
  const std::vector<Case> cases = {
      {"unknown-key.gcfg", "[Server]\nNoSuchKey = 1\n",
       "Error: Couldn't read configuration file '{FILE}': can't store data at section \"Server\", variable "
       "\"NoSuchKey\" (line 13)"},
      {"bad-value.gcfg", "[Server]\nCompilationConcurrency = many\n",
       "Error: Couldn't read configuration file '{FILE}': Server.CompilationConcurrency: invalid integer value "
       "\"many\" (line 13)"},
      {"root.gcfg", "[Applications]\nRunAs = root\n",
       "The Applications.RunAs property cannot reference an administrative user."},
      {"score.gcfg", "[Password]\nMinimumScore = 5\n", "Password.MinimumScore must be between 0 and 4."},
  };
  for (const Case& c : cases) {
    const std::string file = writeConfig(c.name, c.extra);
    std::string message = c.message;
    if (auto at = message.find("{FILE}"); at != std::string::npos) message.replace(at, 6, file);

    Outcome o = run({"configure", "--config", file});

    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(o.lastMessage(), message) << c.name << ": " << o.err;
  }
}

TEST_F(VmqadminTest, CommandLineErrorsAndHelp) {
  const std::string file = writeConfig("server.gcfg");

  Outcome unknown = run({"configure", "--config", file, "-nosuch"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("flag provided but not defined: -nosuch\nUsage of Velmora Quorbit:\n"),
            std::string::npos)
      << unknown.err;

  Outcome help = run({"configure", "--config", file, "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Usage of Velmora Quorbit:\n  -address string\n"), std::string::npos) << help.err;
  EXPECT_EQ(help.err.find("flag provided"), std::string::npos);

  // The usage text needs no configuration file.
  Outcome helpAlone = run({"configure", "-h"});
  EXPECT_EQ(helpAlone.status, 0);
  EXPECT_TRUE(helpAlone.err.starts_with("Usage of Velmora Quorbit:\n")) << helpAlone.err;

  // A -h that the option parser does not read as an option still needs the file.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"configure"}, {"configure", "stray", "-h"}, {"configure", "-logplex-name", "-h"}}) {
    Outcome noFile = run(args);
    EXPECT_EQ(noFile.status, 1) << args.back();
    EXPECT_EQ(noFile.lastMessage(), "No configuration loaded. Specify a configuration file using --config file.gcfg.")
        << args.back();
  }

  Outcome noCommand = run({});
  EXPECT_EQ(noCommand.status, 2);
  EXPECT_TRUE(noCommand.err.starts_with("Usage: vmqadmin COMMAND [OPTIONS]\n")) << noCommand.err;

  Outcome badCommand = run({"frobnicate", "--config", file});
  EXPECT_EQ(badCommand.status, 2);
  EXPECT_TRUE(badCommand.err.starts_with("vmqadmin: unknown command \"frobnicate\"\nUsage: vmqadmin")) << badCommand.err;

  Outcome ownHelp = run({"--help"});
  EXPECT_EQ(ownHelp.status, 0);
  EXPECT_TRUE(ownHelp.out.starts_with("Usage: vmqadmin COMMAND [OPTIONS]\n")) << ownHelp.out;
}

TEST_F(VmqadminTest, GeneratedFilesReadBack) {
  const std::string file = writeConfig("server.gcfg", "[HTTP]\nListen = \":4000\"\n");
  const std::string sample = tmp / "sample.gcfg", modified = tmp / "modified.gcfg";

  Outcome o = run({"configure", "--config", file, "-generate-config", sample});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.lastMessage(), "Generated server configuration into: " + sample);
  EXPECT_EQ(util::ModeOf(sample), 0644u);
  config::Configuration read = config::NewConfiguration();
  auto size = read.LoadFromFile(sample);
  ASSERT_TRUE(size.has_value()) << size.error().Message();
  EXPECT_EQ(read.HTTP.Listen, ":4000");

  // Only the modified settings: a configuration of its own that vmqadmin accepts.
  o = run({"configure", "--config", file, "-generate-config=" + modified, "-generate-options=modified"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(readFile(modified).find("Listen = \":4000\"\n"), std::string::npos);
  o = run({"configure", "--config", modified});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("Configuration is valid: " + modified + ";")) << o.out;
}

// The sample configuration shipped in examples/ is what -generate-config writes in "document"
// mode. The check before writing needs a run-as account, Pandoc directories and git that exist
// here; their lines are put back to the sample's defaults before the comparison.
TEST_F(VmqadminTest, ExampleSampleIsWhatGenerateConfigWrites) {
  const std::string dir = tmp.path();
  const std::string file = tmp.File("server.gcfg", 0644,
                                    "[Applications]\n"
                                    "RunAs = nobody\n"
                                    "Pandoc1Dir = " + dir + "\n"
                                    "Pandoc2Dir = " + dir + "\n"
                                    "Pandoc211Dir = " + dir + "\n"
                                    "[Git]\n"
                                    "Executable = /usr/bin/git\n");
  const std::string sample = tmp / "sample.gcfg";

  Outcome o = run({"configure", "--config", file, "-generate-config", sample, "-generate-options=document"});
  ASSERT_EQ(o.status, 0) << o.err;

  std::string text = "\n" + readFile(sample);
  const std::vector<std::pair<std::string, std::string>> ownSettings = {
      {"RunAs = \"nobody\" #", "; RunAs = \"velmora-quorbit\" #"},
      {"Pandoc1Dir = \"" + dir + "\" #", "; Pandoc1Dir = \"/opt/velmora-quorbit/ext/pandoc/1.19\" #"},
      {"Pandoc2Dir = \"" + dir + "\" #", "; Pandoc2Dir = \"/opt/velmora-quorbit/ext/pandoc/2.9\" #"},
      {"Pandoc211Dir = \"" + dir + "\" #", "; Pandoc211Dir = \"/opt/velmora-quorbit/ext/pandoc/2.11\" #"},
      {"; User = \"nobody\" # The user for the", "; User = \"velmora-quorbit\" # The user for the"},
      {"Executable = \"/usr/bin/git\" #", "; Executable = \"\" #"},
  };
  for (const auto& [written, sampleLine] : ownSettings) {
    const size_t at = text.find("\n" + written);
    ASSERT_NE(at, std::string::npos) << written;
    text.replace(at + 1, written.size(), sampleLine);
  }
  EXPECT_TRUE(text.substr(1) == readFile(std::string(VMQ_SOURCE_DIR) + "/examples/velmora-quorbit.sample.conf"))
      << "examples/velmora-quorbit.sample.conf differs from " << sample;
}

TEST_F(VmqadminTest, GenerateIntoAMissingDirectoryFails) {
  const std::string file = writeConfig("server.gcfg");

  Outcome o = run({"configure", "--config", file, "-generate-config", tmp / "no/such/dir/out.gcfg"});

  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.lastMessage().starts_with("Failed to generate config file: ")) << o.err;
}

TEST_F(VmqadminTest, EncryptedValueOpensWithTheKeyInTheDataDirectory) {
  const std::string file = writeConfig("server.gcfg");
  tmp.Dir("data/db", 0700);

  Outcome o = run({"configure", "--config", file, "-encrypt-config-value"}, "hunter2\n");

  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_TRUE(o.out.ends_with("\n"));
  const std::string sealed = o.out.substr(0, o.out.size() - 1);
  EXPECT_EQ(sealed.find('\n'), std::string::npos);
  EXPECT_EQ(o.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(o.lastMessage(), "Encryption: Encrypted value printed to stdout");
  const std::string keyFile = dataDir + "/db/secret.key";
  EXPECT_EQ(util::ModeOf(keyFile), 0600u);
  auto key = util::crypt::NewKeySource(keyFile, false);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(util::crypt::DecryptString(**key, sealed), "hunter2");
}

TEST_F(VmqadminTest, AppendMigrationWithNothingToMoveChangesNoFile) {
  const std::string file = writeConfig("server.gcfg");
  const std::string before = readFile(file);

  Outcome o = run({"configure", "--config", file, "-append-migration"});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.lastMessage(), "Already using the latest revision of Velmora Quorbit configuration. No settings migrated.");
  EXPECT_EQ(readFile(file), before);
}

TEST_F(VmqadminTest, AppendMigrationMovesTheMigratedSettingsIntoTheMainFile) {
  const std::string file = writeConfig("server.gcfg");
  const std::string before = readFile(file);
  const std::string migration = tmp.File("server-migration.gcfg", 0600, "[HTTP]\nListen = \":4000\"\n");

  Outcome o = run({"configure", "--config", file, "-append-migration"});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.lastMessage(), "Keeping an empty migration file for future use at: " + migration);
  EXPECT_EQ(readFile(file),
            before + "\n; Migrated settings section. Feel free to reorganize them.\n[HTTP]\nListen = \":4000\"\n\n");
  EXPECT_EQ(readFile(migration), "");
  o = run({"configure", "--config", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("migrated"), std::string::npos) << o.out;
}

TEST_F(VmqadminTest, LauncherWritesItsFilesAndPrintsTheMainOne) {
  const std::string signingKey = tmp / "launcher-signing.pem";
  auto keygen = util::StartProcess(
      {.program = "openssl", .args = {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                                      signingKey, "-quiet"}});
  ASSERT_TRUE(keygen.has_value());
  ASSERT_EQ(util::WaitProcess(*keygen).value_or(-1), 0);

  const std::string file = writeConfig("server.gcfg", "[Launcher]\nPort = 5600\n");

  Outcome o = run({"launcher", "--config", file}, "", {"VELMORA_QUORBIT_LAUNCHER_KEY_FILE=" + signingKey});

  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, launcherDir + "/launcher.conf\n");
  EXPECT_NE(readFile(launcherDir + "/launcher.conf").find("5600"), std::string::npos);
  EXPECT_EQ(util::ModeOf(launcherDir), 0750u);
  EXPECT_FALSE(fs::exists(dataDir));

  // Without the signing key the client cannot be made: the library's message, status 1.
  o = run({"launcher", "--config", file}, "", {"VELMORA_QUORBIT_LAUNCHER_KEY_FILE=" + tmp / "missing.pem"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.lastMessage().starts_with("Unable to create the launcher client: cannot read the launcher signing key: "))
      << o.err;
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace vmq::vmqadmin
