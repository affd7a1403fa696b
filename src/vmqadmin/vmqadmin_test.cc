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
#include <nlohmann/json.hpp>

#include "config/schema/config.h"
#include "config/schema/settings.h"
#include "project/project.h"
#include "util/crypt/key_source.h"
#include "util/crypt/sealed_value.h"
#include "util/process.h"
#include "util/temp_dir_for_test.h"
#include "vmqadmin/vmqadmin_for_test.h"

extern char** environ;

namespace vmq::vmqadmin {
namespace {

namespace fs = std::filesystem;

using testrun::Outcome;
using test::ReadFile;

// Every entry below dir with its mode, size and content: equal snapshots mean nothing changed.
std::string snapshot(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out += e.path().string() + " " + std::to_string(util::ModeOf(e.path().string()));
    if (e.is_regular_file()) out += " " + ReadFile(e.path().string());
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
              const std::vector<std::string>& extraEnv = {}, const std::string& cwd = "",
              const std::string& stdoutPath = "") {
    return testrun::RunOnce(args,
                            {.input = input, .extraEnv = extraEnv, .cwd = cwd, .stdoutPath = stdoutPath});
  }

  util::TempDirForTest tmp;
  std::string dataDir, launcherDir, launcherUser, launcherGroup;
};

TEST_F(VmqadminTest, CheckPassesAndTouchesNothing) {
  const std::string file = writeConfig("server.gcfg");
  const std::string before = snapshot(tmp.path());

  Outcome o = run({"configure", "--config", file});

  // One line: no migration file, the shipped defaults' own warnings and the library's
  // informational lines are no problems of this file.
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Configuration is valid: " + file + "; on-premises edition of Velmora Quorbit v" + project::Version + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(snapshot(tmp.path()), before);
  EXPECT_FALSE(fs::exists(dataDir));

  for (const std::vector<std::string>& quiet : std::vector<std::vector<std::string>>{
           {"configure", "-q", "--config", file}, {"configure", "--config", file, "--format", "json"},
           {"configure", "--quiet", "--format=json", "--config", file}}) {
    o = run(quiet);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "") << quiet[1];
  }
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

// A configuration that cannot be used ends with status 1; each problem is placed where the value
// at fault comes from: a line of a file, the command line, or a default.
TEST_F(VmqadminTest, UnusableConfigurationNamesWhereTheValueComesFrom) {
  struct Case {
    std::string name, extra;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"root.gcfg", "[Password]\nMinimumScore = 7\n", {},
       "{FILE}:13: error: Password.MinimumScore must be between 0 and 4.\n"},
      {"cli.gcfg", "", {"-sched-max-proc", "50"},
       "command line: error: Scheduler.MaxProcesses cannot be greater than Scheduler.MaxProcessesLimit\n"},
      {"limit.gcfg", "[Scheduler]\nMaxProcesses = 30\n", {},
       "{FILE}:13: error: Scheduler.MaxProcesses cannot be greater than Scheduler.MaxProcessesLimit\n"},
      {"nothing.gcfg", "[Authentication]\nProvider =\n", {},
       "{FILE}:13: error: Authentication.Provider: invalid AuthProvider value ''. Allowed values are [password ldap "
       "pam oauth2 proxy saml]\n"},
  };
  for (const Case& c : cases) {
    const std::string file = writeConfig(c.name, c.extra);
    std::vector<std::string> args = {"configure", "--config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err = c.err;
    if (auto at = err.find("{FILE}"); at != std::string::npos) err.replace(at, 6, file);

    Outcome o = run(args);

    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(o.err, err + "Configuration is not valid: 1 error in " + file + "\n") << c.name;
  }

}

// A warning of resolution is placed at the setting it names as data, whichever of them the
// value comes from: here each origin that CORS leaves out, at its own setting's line, and CORS
// switched off for want of any, at the origins'.
TEST_F(VmqadminTest, WarningsArePlacedAtTheSettingTheyName) {
  const std::string file = writeConfig("cors.gcfg",
                                       "[CORS]\n"                              // 12
                                       "Enabled = true\n"                      // 13
                                       "AllowOrigin = app.example.com\n"       // 14
                                       "[Server]\n"                            // 15
                                       "Address = quorbit.example.com\n");     // 16
  Outcome o = run({"configure", "--config", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, file + ":14: warning: skipping invalid CORS.AllowOrigin \"app.example.com\"\n" +
                       file + ":14: warning: Disabling CORS due to invalid configuration: conflict settings: all "
                       "origins disabled\n" +
                       file + ":16: warning: skipping invalid CORS.AllowOrigin \"quorbit.example.com\"\n");

  o = run({"configure", "--config", file, "-q", "--format", "json"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> settings;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) settings.push_back(nlohmann::json::parse(line)["setting"]);
  EXPECT_EQ(settings, (std::vector<std::string>{"CORS.AllowOrigin", "CORS.AllowOrigin", "Server.Address"}));
}

TEST_F(VmqadminTest, ValueLeftAtItsDefaultIsPlacedThere) {
  // The pandoc directories' defaults name the installed ones.
  if (fs::exists("/opt/velmora-quorbit/ext/pandoc")) GTEST_SKIP() << "pandoc is installed here";
  const std::string file =
      tmp.File("defaults.gcfg", 0644, "[Server]\nDataDir = " + dataDir + "\n[Applications]\nRunAs = nobody\n");
  Outcome o = run({"configure", "--config", file, "-q"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "default: error: Applications.Pandoc1Dir must exist: stat /opt/velmora-quorbit/ext/pandoc/1.19: no such "
            "file or directory\n"
            "default: error: Applications.Pandoc2Dir must exist: stat /opt/velmora-quorbit/ext/pandoc/2.9: no such "
            "file or directory\n"
            "default: error: Applications.Pandoc211Dir must exist: stat /opt/velmora-quorbit/ext/pandoc/2.11: no such "
            "file or directory\n");
}

// A file with a mistake of every kind: every one is reported in one run, in file and line order,
// each at its FILE:LINE and with a suggestion where one is close; the other file's problems too.
TEST_F(VmqadminTest, FindsEveryMistakeOfTheFilesInOneRun) {
  tmp.Dir("data/db", 0700);
  auto key = util::crypt::NewKeySource(dataDir + "/db/secret.key", true);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  auto otherKey = util::crypt::NewTempKey();
  ASSERT_TRUE(otherKey.has_value());
  auto sealedElsewhere = util::crypt::EncryptString(**otherKey, "db-secret");
  ASSERT_TRUE(sealedElsewhere.has_value());
  auto sealedHere = util::crypt::EncryptString(**key, "mail-secret");
  ASSERT_TRUE(sealedHere.has_value());
  tmp.Dir("tls");
  const std::string tlsKey = tmp.File("tls/server.key", 0600, "key");
  const std::string dir = tmp.path();
  const std::string file = tmp.File("server.gcfg", 0644,
                                    "[Server]\n"                                        // 1
                                    "DataDir = " + dataDir + "\n"                       // 2
                                    "Adress = https://quorbit.example.com\n"            // 3
                                    "Listen = :3939\n"                                  // 4
                                    "[Databse]\n"                                       // 5
                                    "Provider = Postgres\n"                             // 6
                                    "[Applications]\n"                                  // 7
                                    "RunAs = nobody\n"                                  // 8
                                    "Pandoc1Dir = " + dir + "\n"                        // 9
                                    "Pandoc2Dir = " + dir + "\n"                        // 10
                                    "Pandoc211Dir = " + dir + "\n"                      // 11
                                    "[Authentication]\n"                                // 12
                                    "Provider = ldpa\n"                                 // 13
                                    "Lifetime = 90 seconds\n"                           // 14
                                    "Inactivity = 5days\n"                              // 15
                                    "[Password]\n"                                      // 16
                                    "MinimumScore = 5\n"                                // 17
                                    "[SMTP]\n"                                          // 18
                                    "Password = hunter2\n"                              // 19
                                    "[Postgres]\n"                                      // 20
                                    "Password = " + *sealedElsewhere + "\n"             // 21
                                    "[HTTPS]\n"                                         // 22
                                    "Listen = :443\n"                                   // 23
                                    "Certificate = " + dir + "/tls/missing.pem\n"       // 24
                                    "Key = " + tlsKey + "\n"                            // 25
                                    "[Scheduler \"vivra\"]\n"                           // 26
                                    "MaxProcesses = 5\n"                                // 27
                                    "[Scheduler \"vivr\"]\n"                            // 28
                                    "[Server]\n"                                        // 29
                                    "Address = https://a.example.com\n"                 // 30
                                    "Address = https://b.example.com\n"                 // 31
                                    "[OAuth2]\n"                                        // 32
                                    "ClientSecret = " + *sealedHere + "\n");            // 33
  const std::string extra = tmp.File("extra.gcfg", 0644,
                                     "[HTTP]\n"                // 1
                                     "Lisen = :4000\n"         // 2
                                     "[Scheduler]\n"           // 3
                                     "MaxProcesses = many\n"   // 4
                                     "[Sheduler \"vivra\"]\n"  // 5
                                     "LoadFactor = 2\n");      // 6
  const std::string duration =
      ": expected a number and its unit with no blank between them, such as 90s, 1h30m or 7d (units: ns, us, ms, "
      "s, m, h, and d for days)";
  const std::string plain =
      "A plain text value is potentially being used for the sensitive setting 'SMTP.Password'. The Configuration "
      "Appendix of the Velmora Quorbit Admin Guide explains encrypted strings and how to use them to protect this "
      "value.";
  struct Want {
    std::string where;  // FILE:LINE
    std::string setting, severity, message, suggestion;
  };
  const std::vector<Want> want = {
      {file + ":3", "Server.Adress", "error", "unknown key \"Adress\" in [Server]", "did you mean \"Address\"?"},
      {file + ":4", "Server.Listen", "error", "unknown key \"Listen\" in [Server]",
       "Listen belongs in [HTTP], [HTTPS] or [HTTPRedirect]"},
      {file + ":5", "Databse", "error", "unknown section [Databse]", "did you mean [Database]?"},
      {file + ":13", "Authentication.Provider", "error",
       "Authentication.Provider: invalid AuthProvider value 'ldpa'. Allowed values are [password ldap pam oauth2 "
       "proxy saml]",
       "did you mean \"ldap\"?"},
      {file + ":14", "Authentication.Lifetime", "error", "Authentication.Lifetime: invalid duration \"90 seconds\"" +
       duration, "did you mean \"90s\"?"},
      {file + ":15", "Authentication.Inactivity", "error", "Authentication.Inactivity: invalid duration \"5days\"" +
       duration, "did you mean \"5d\"?"},
      {file + ":31", "Server.Address", "warning",
       "Server.Address is set twice in this file, at lines 30 and 31; only the last value counts",
       "remove one of the two lines"},
      {extra + ":2", "HTTP.Lisen", "error", "unknown key \"Lisen\" in [HTTP]", "did you mean \"Listen\"?"},
      {extra + ":4", "Scheduler.MaxProcesses", "error", "Scheduler.MaxProcesses: invalid integer value \"many\"", ""},
      {extra + ":5", "Sheduler", "error", "unknown section [Sheduler \"vivra\"]", "did you mean [Scheduler \"vivra\"]?"},
      {file + ":17", "Password.MinimumScore", "error", "Password.MinimumScore must be between 0 and 4.", ""},
      {file + ":19", "SMTP.Password", "warning", plain,
       "seal it with \"vmqadmin configure -encrypt-config-value\" and write the sealed text here"},
      {file + ":21", "Postgres.Password", "error",
       "Postgres.Password holds a sealed value that does not open with this server's key (" + dataDir +
           "/db/secret.key)",
       "seal the value again with \"vmqadmin configure -encrypt-config-value\""},
      {file + ":24", "HTTPS.Certificate", "error",
       "HTTPS.Certificate names a file the server cannot read: open " + dir +
           "/tls/missing.pem: no such file or directory",
       ""},
      {file + ":27", "Scheduler \"vivra\".MaxProcesses", "error",
       "Scheduler \"vivra\".MaxProcesses cannot be greater than Scheduler \"vivra\".MaxProcessesLimit",
       "set MaxProcessesLimit = 5 or more in [Scheduler \"vivra\"] too: a per-mode section's limits are not taken "
       "from [Scheduler]"},
      {file + ":28", "Scheduler \"vivr\"", "error", "Unrecognized app mode: 'vivr'", "did you mean [Scheduler \"vivra\"]?"},
  };

  Outcome text = run({"configure", "--config", file, "--config", extra});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  std::string wantText;
  for (const Want& w : want) {
    wantText += w.where + ": " + w.severity + ": " + w.message + (w.suggestion.empty() ? "" : "; " + w.suggestion) + "\n";
  }
  wantText += "Configuration is not valid: 14 errors, 2 warnings in " + file + ", " + extra + "\n";
  EXPECT_EQ(text.err, wantText);

  Outcome json = run({"configure", "--format", "json", "--config", file, "--config", extra});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "");
  std::string wantJSON;
  for (const Want& w : want) {
    const size_t colon = w.where.rfind(':');
    nlohmann::ordered_json j = {{"file", w.where.substr(0, colon)},
                                {"line", std::stoi(w.where.substr(colon + 1))},
                                {"setting", w.setting},
                                {"severity", w.severity},
                                {"message", w.message},
                                {"suggestion", w.suggestion.empty() ? nlohmann::ordered_json()
                                                                    : nlohmann::ordered_json(w.suggestion)}};
    wantJSON += j.dump() + "\n";
  }
  EXPECT_EQ(json.out, wantJSON);

  // -q: the problems alone.
  Outcome quiet = run({"configure", "-q", "--config", file, "--config", extra});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, wantText.substr(0, wantText.rfind("Configuration is not valid")));
}

// A problem of a file does not hide the files after it: one that cannot be read is reported and
// the others are read all the same.
TEST_F(VmqadminTest, UnreadableFileIsReportedAndTheOthersRead) {
  const std::string file = writeConfig("server.gcfg");
  const std::string second = tmp.File("second.gcfg", 0644, "[Password]\nMinimumScore = 9\n");
  Outcome o = run({"configure", "-q", "--config", file, "--config", tmp / "missing.gcfg", "--config", second,
                   "--config", tmp.path()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, tmp / "missing.gcfg" + ": error: cannot read the file: stat " + tmp / "missing.gcfg" +
                       ": no such file or directory\n" +
                       tmp.path() + ": error: cannot read the file: read " + tmp.path() + ": is a directory\n" +
                       second + ":2: error: Password.MinimumScore must be between 0 and 4.\n");
}

TEST_F(VmqadminTest, CommandLineErrorsAndHelp) {
  const std::string file = writeConfig("server.gcfg");

  // Mistakes of the command line end with status 2 before any check, with the nearest name
  // when one is close.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string hint = "Run \"vmqadmin configure -h\" for the server's options.\n";
  const std::vector<Case> cases = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch\n" + hint},
      {{"-lisen", ":4000"}, "flag provided but not defined: -lisen; did you mean -listen?\n" + hint},
      {{"--show-orgin"}, "flag provided but not defined: -show-orgin; did you mean -show-origin?\n" + hint},
      {{"-sched-max-proc", "many"},
       "invalid value \"many\" for flag -sched-max-proc: parse error\n" + hint},
      {{"-generate-config", "-", "-generate-options=modifed"},
       "invalid value \"modifed\" for -generate-options: expected modified, internal or document, separated by "
       "commas; did you mean \"modified\"?\n" + hint},
      {{"-generate-config", "-", "-generate-sections=Server,Servr"},
       "invalid value \"Servr\" for -generate-sections: no such section; did you mean \"Server\"?\n" + hint},
      {{"-generate-config", "-", "-generate-sections=server"},
       "invalid value \"server\" for -generate-sections: no such section; did you mean \"Server\"?\n" + hint},
      {{"-generate-config", "-", "-generate-sections=Debug"},
       "-generate-sections: the section Debug is internal; add -generate-options=internal\n" + hint},
      {{"--format", "yaml"}, "vmqadmin: invalid value \"yaml\" for --format: expected text or json\n"},
      {{"--show-origin"}, "vmqadmin: --show-origin annotates the configuration that -generate-config - writes\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"configure", "--config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    EXPECT_EQ(o.err, c.err) << c.args[0];
  }
  // A value that means something is taken.
  Outcome internal = run({"configure", "--config", file, "-generate-config", "-", "-generate-sections=Debug",
                          "-generate-options=internal,modified"});
  EXPECT_EQ(internal.status, 0) << internal.err;

  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vmqadmin (Velmora Quorbit) " + project::Version + "\n");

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
    EXPECT_EQ(noFile.LastMessage(), "No configuration loaded. Specify a configuration file using --config file.gcfg.")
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
  EXPECT_EQ(o.LastMessage(), "Generated server configuration into: " + sample);
  EXPECT_EQ(util::ModeOf(sample), 0644u);
  config::Configuration read = config::NewConfiguration();
  auto size = read.LoadFromFile(sample);
  ASSERT_TRUE(size.has_value()) << size.error().Message();
  EXPECT_EQ(read.HTTP.Listen, ":4000");

  // Only the modified settings: a configuration of its own that vmqadmin accepts.
  o = run({"configure", "--config", file, "-generate-config=" + modified, "-generate-options=modified"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(ReadFile(modified).find("Listen = \":4000\"\n"), std::string::npos);
  o = run({"configure", "--config", modified});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("Configuration is valid: " + modified + ";")) << o.out;
}

// -generate-config - writes to standard output what the file would hold; --show-origin says
// beside each value where it comes from.
TEST_F(VmqadminTest, EffectiveConfigurationOnStandardOutput) {
  const std::string file = writeConfig("server.gcfg", "[HTTP]\nListen = \":4000\"\n");
  const std::vector<std::string> modified = {"-generate-options=modified",
                                             "-generate-sections=Server,HTTP,Applications,Scheduler"};
  std::vector<std::string> args = {"configure", "--config", file, "-generate-config", tmp / "out.gcfg"};
  args.insert(args.end(), modified.begin(), modified.end());
  ASSERT_EQ(run(args).status, 0);
  args[4] = "-";
  Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, ReadFile(tmp / "out.gcfg"));

  args.insert(args.end(), {"--show-origin", "-sched-max-proc", "7"});
  o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[Server]\n"
                   "DataDir = \"" + dataDir + "\" ; " + file + ":2\n"
                   "\n"
                   "[HTTP]\n"
                   "Listen = \":4000\" ; " + file + ":13\n"
                   "\n"
                   "[Applications]\n"
                   "RunAs = \"nobody\" ; " + file + ":4\n"
                   "Pandoc1Dir = \"" + tmp.path() + "\" ; " + file + ":5\n"
                   "Pandoc2Dir = \"" + tmp.path() + "\" ; " + file + ":6\n"
                   "Pandoc211Dir = \"" + tmp.path() + "\" ; " + file + ":7\n"
                   "\n"
                   "[Scheduler]\n"
                   "MaxProcesses = 7 ; command line\n"
                   "\n");
  // What resolution works out (here the git program found through PATH) has no line of its own.
  auto git = util::LookPath("git");
  if (!git) return;
  o = run({"configure", "--config", file, "-generate-config", "-", "-generate-options=modified",
           "-generate-sections=Git", "--show-origin"});
  EXPECT_EQ(o.out, "[Git]\nExecutable = \"" + *git + "\" ; derived\n\n");
}

// A report or a configuration that cannot be written is a failure, not a success.
TEST_F(VmqadminTest, OutputThatCannotBeWrittenFails) {
  const std::string file = writeConfig("server.gcfg", "[Password]\nMinimumScore = 9\n");
  const std::string valid = writeConfig("valid.gcfg");
  const std::vector<std::vector<std::string>> cases = {
      {"configure", "--config", valid},
      {"configure", "--config", file, "--format", "json"},
      {"configure", "--config", valid, "-generate-config", "-"},
  };
  for (const auto& args : cases) {
    Outcome o = run(args, "", {}, "", "/dev/full");
    EXPECT_EQ(o.status, 1) << args.back();
    EXPECT_NE(o.err.find("write standard output: no space left on device"), std::string::npos) << o.err;
  }
}

// Paths on vmqadmin's command line are taken from the working directory, as every tool takes
// them, not from the installation root as the server takes relative paths of its settings.
TEST_F(VmqadminTest, RelativePathsAreTakenFromTheWorkingDirectory) {
  writeConfig("server.gcfg");
  const std::string work = tmp.Dir("work");
  Outcome o = run({"configure", "--config", "../server.gcfg", "-generate-config", "sample.gcfg"}, "", {}, work);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.LastMessage(), "Generated server configuration into: " + work + "/sample.gcfg");
  EXPECT_TRUE(fs::exists(work + "/sample.gcfg"));

  o = run({"configure", "-config=../server.gcfg", "-q", "-data-dir", "data"}, "", {}, work);
  EXPECT_EQ(o.status, 0) << o.err;
  o = run({"configure", "--config", "../server.gcfg", "-generate-config", "-", "-generate-options=modified",
           "-generate-sections=Server", "-data-dir", "data"},
          "", {}, work);
  EXPECT_EQ(o.out, "[Server]\nDataDir = \"" + work + "/data\"\n\n");
}

// Secrets: one sealed with this server's key passes; plain text is a warning and the check
// still passes.
TEST_F(VmqadminTest, SecretsSealedWithThisServersKeyPass) {
  tmp.Dir("data/db", 0700);
  auto key = util::crypt::NewKeySource(dataDir + "/db/secret.key", true);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  auto sealed = util::crypt::EncryptString(**key, "s3cret");
  ASSERT_TRUE(sealed.has_value());
  const std::string file = writeConfig("server.gcfg", "[SMTP]\nPassword = " + *sealed + "\n");
  Outcome o = run({"configure", "--config", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");

  const std::string plain = writeConfig("plain.gcfg", "[LDAP \"corp\"]\nBindPassword = s3cret\n");
  o = run({"configure", "--config", plain});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, plain + ":13: warning: A plain text value is potentially being used for the sensitive setting "
                           "'LDAP\"corp\".BindPassword'. The Configuration Appendix of the Velmora Quorbit Admin Guide "
                           "explains encrypted strings and how to use them to protect this value.; seal it with "
                           "\"vmqadmin configure -encrypt-config-value\" and write the sealed text here\n");
  EXPECT_TRUE(o.out.starts_with("Configuration is valid: " + plain)) << o.out;
}

// The example of docs/config-files.md passes the check (with the lines that make any
// configuration resolve here in a file of their own).
TEST_F(VmqadminTest, ExampleOfTheFileFormatPasses) {
  const std::string doc = ReadFile(std::string(VMQ_SOURCE_DIR) + "/docs/config-files.md");
  const size_t start = doc.find("```ini\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = doc.find("```\n", start + 7);
  ASSERT_NE(end, std::string::npos);
  const std::string example = tmp.File("example.gcfg", 0644, doc.substr(start + 7, end - start - 7));
  const std::string base = writeConfig("base.gcfg");
  Outcome o = run({"configure", "--config", base, "--config", example});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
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

  std::string text = "\n" + ReadFile(sample);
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
  EXPECT_TRUE(text.substr(1) == ReadFile(std::string(VMQ_SOURCE_DIR) + "/examples/velmora-quorbit.sample.conf"))
      << "examples/velmora-quorbit.sample.conf differs from " << sample;
}

TEST_F(VmqadminTest, GenerateIntoAMissingDirectoryFails) {
  const std::string file = writeConfig("server.gcfg");

  Outcome o = run({"configure", "--config", file, "-generate-config", tmp / "no/such/dir/out.gcfg"});

  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.LastMessage().starts_with("Failed to generate config file: ")) << o.err;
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
  EXPECT_EQ(o.LastMessage(), "Encryption: Encrypted value printed to stdout");
  const std::string keyFile = dataDir + "/db/secret.key";
  EXPECT_EQ(util::ModeOf(keyFile), 0600u);
  auto key = util::crypt::NewKeySource(keyFile, false);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(util::crypt::DecryptString(**key, sealed), "hunter2");
}

TEST_F(VmqadminTest, AppendMigrationWithNothingToMoveChangesNoFile) {
  const std::string file = writeConfig("server.gcfg");
  const std::string before = ReadFile(file);

  Outcome o = run({"configure", "--config", file, "-append-migration"});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.LastMessage(), "Already using the latest revision of Velmora Quorbit configuration. No settings migrated.");
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(VmqadminTest, AppendMigrationMovesTheMigratedSettingsIntoTheMainFile) {
  const std::string file = writeConfig("server.gcfg");
  const std::string before = ReadFile(file);
  const std::string migration = tmp.File("server-migration.gcfg", 0600, "[HTTP]\nListen = \":4000\"\n");

  Outcome o = run({"configure", "--config", file, "-append-migration"});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.LastMessage(), "Keeping an empty migration file for future use at: " + migration);
  EXPECT_EQ(ReadFile(file),
            before + "\n; Migrated settings section. Feel free to reorganize them.\n[HTTP]\nListen = \":4000\"\n\n");
  EXPECT_EQ(ReadFile(migration), "");
  o = run({"configure", "--config", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("migrated"), std::string::npos) << o.out;
}

TEST_F(VmqadminTest, LauncherWritesItsFilesAndPrintsTheMainOne) {
  const std::string signingKey = tmp / "launcher-signing.pem";
  const test::RunResult keygen = test::Run(
      {.program = "openssl", .args = {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                                      signingKey, "-quiet"}});
  ASSERT_EQ(keygen.status, 0) << keygen.error << keygen.err;

  const std::string file = writeConfig("server.gcfg", "[Launcher]\nPort = 5600\n");

  Outcome o = run({"launcher", "--config", file}, "", {"VELMORA_QUORBIT_LAUNCHER_KEY_FILE=" + signingKey});

  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, launcherDir + "/launcher.conf\n");
  EXPECT_NE(ReadFile(launcherDir + "/launcher.conf").find("5600"), std::string::npos);
  EXPECT_EQ(util::ModeOf(launcherDir), 0750u);
  EXPECT_FALSE(fs::exists(dataDir));

  // Without the signing key the client cannot be made: the library's message, status 1.
  o = run({"launcher", "--config", file}, "", {"VELMORA_QUORBIT_LAUNCHER_KEY_FILE=" + tmp / "missing.pem"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.LastMessage().starts_with("Unable to create the launcher client: cannot read the launcher signing key: "))
      << o.err;
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace vmq::vmqadmin
