// vmqadmin as an administrator runs it: the built program over real configuration files, with
// every path of the configuration inside a temporary directory.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
    // Both are only names at this point. Neither directory is created here, which is what lets
    // tests assert that a command left dataDir absent; a test that needs a key makes data/db
    // itself.
    dataDir = tmp / "data";
    launcherDir = tmp / "launcher";
    // The launcher's files belong to its user; only root can hand them to another account.
    if (util::RunningAsRoot()) {
      launcherUser = "nobody";
      launcherGroup = "nogroup";
    } else {
      // The two lookups return storage owned by the C library, so the names are copied into the
      // fixture's strings at once.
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
  // Taken after the configuration is written, so the file itself is part of both snapshots and any
  // change to it would show.
  const std::string before = snapshot(tmp.path());

  Outcome o = run({"configure", "--config", file});

  // One line: no migration file, the shipped defaults' own warnings and the library's
  // informational lines are no problems of this file.
  EXPECT_EQ(o.status, 0) << o.err;
  // The whole line is compared, so an added warning or a second line on standard output fails the
  // test as well.
  EXPECT_EQ(o.out, "Configuration is valid: " + file + "; on-premises edition of Velmora Quorbit v" + project::Version + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(snapshot(tmp.path()), before);
  EXPECT_FALSE(fs::exists(dataDir));

  // Three ways to silence the summary: -q, the JSON format, and both together. They also cover
  // vmqadmin's options before and after --config, and a format value given as a separate argument
  // or after an equals sign.
  for (const std::vector<std::string>& quiet : std::vector<std::vector<std::string>>{
           {"configure", "-q", "--config", file}, {"configure", "--config", file, "--format", "json"},
           {"configure", "--quiet", "--format=json", "--config", file}}) {
    o = run(quiet);
    EXPECT_EQ(o.status, 0) << o.err;
    // Joining the two outputs demands that both are empty. quiet[1] differs in the three cases, so
    // it tells which one failed.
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

  // In this edition -run-as is not defined, so the option parser refuses it with status 2, the
  // status of an unusable command line, not the 1 of a bad configuration. Only part of the output
  // is matched because a hint line follows the message.
  o = run({"configure", "--config", file, "-run-as", "nobody"}, "", cloud);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("flag provided but not defined: -run-as\n"), std::string::npos) << o.err;
}

TEST_F(VmqadminTest, CheckNamesTheMigrationFileThatChangesTheSettings) {
  const std::string file = writeConfig("server.gcfg");
  // No option names this file: for server.gcfg the program picks up server-migration.gcfg in the
  // same directory, so both the name and the place matter here.
  const std::string migration = tmp.File("server-migration.gcfg", 0600, "[HTTP]\nListen = :4000\n");

  Outcome o = run({"configure", "--config", file});

  EXPECT_EQ(o.status, 0) << o.err;
  // The migration file appears in the summary because its Listen setting takes effect. Without
  // such a file, or with an empty one, the summary names the configuration file alone.
  EXPECT_EQ(o.out, "Configuration is valid: " + file + " with the migrated settings of " + migration +
                       "; on-premises edition of Velmora Quorbit v" + project::Version + "\n");
}

// A configuration that cannot be used ends with status 1; each problem is placed where the value
// at fault comes from: a line of a file, the command line, or a default.
TEST_F(VmqadminTest, UnusableConfigurationNamesWhereTheValueComesFrom) {
  // err holds {FILE} where the path belongs, since the path is known only once writeConfig has
  // run. extra goes into the file and args onto the command line, which lets one table cover both
  // origins.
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
    // {FILE} is six characters long. A case without it, such as the command-line one, leaves find
    // at npos and its text unchanged.
    if (auto at = err.find("{FILE}"); at != std::string::npos) err.replace(at, 6, file);

    Outcome o = run(args);

    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    // The summary counts the error against the configuration file even when the value came from
    // the command line. It goes to standard error here, while the summary of a valid configuration
    // goes to standard output.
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
  // writeConfig is not used because it sets the three Pandoc directories, and leaving them out is
  // what brings their defaults into play. RunAs is still set, so that no problem with the account
  // joins the three expected errors.
  const std::string file =
      tmp.File("defaults.gcfg", 0644, "[Server]\nDataDir = " + dataDir + "\n[Applications]\nRunAs = nobody\n");
  Outcome o = run({"configure", "--config", file, "-q"});
  EXPECT_EQ(o.status, 1);
  // -q removes the closing summary, so the three problems are the entire output.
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
  const std::string plain = "SMTP.Password holds plain text, not a value sealed with this server's key";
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
      {file + ":21", "Postgres.Password", "warning",
       "Postgres.Password reads as a sealed value but does not open with this server's key (" + dataDir +
           "/db/secret.key): it was sealed with another key, or it is a password that reads as base64; the server "
           "uses it as it stands",
       "if it is sealed, seal the value again with \"vmqadmin configure -encrypt-config-value\""},
      {file + ":24", "HTTPS.Certificate", "error",
       "HTTPS.Certificate names a file the server cannot read: open " + dir +
           "/tls/missing.pem: no such file or directory",
       ""},
      {file + ":25", "HTTPS.Key", "error",
       "HTTPS.Key: " + tlsKey + " is not a PEM file: it holds no \"-----BEGIN PRIVATE KEY-----\"",
       "name the PEM file of the certificate's private key"},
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
  wantText += "Configuration is not valid: 14 errors, 3 warnings in " + file + ", " + extra + "\n";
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
  // Four files: a good one, a missing one, one with a value out of range, and a directory. The
  // directory can be examined but not read, so its message says "read" where that of the missing
  // file says "stat".
  Outcome o = run({"configure", "-q", "--config", file, "--config", tmp / "missing.gcfg", "--config", second,
                   "--config", tmp.path()});
  EXPECT_EQ(o.status, 1);
  // The operator / binds tighter than +, so each tmp / "missing.gcfg" is a complete path before
  // the text is joined. The bad value comes last although its file was named before the directory:
  // files that cannot be read are reported ahead of values out of range.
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
  // Mistakes in the server's options end with the hint line. The last two cases begin with
  // "vmqadmin:" and have no hint, because they concern vmqadmin's own options. Names are echoed
  // with a single dash however they were typed, and vmqadmin's options are offered as suggestions
  // too. Section names are matched by case, so "server" is refused with "Server" suggested.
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
  // Each case adds its arguments to a valid configuration, so the expected text can come only from
  // the command line. The empty standard output shows that nothing was generated before the
  // refusal.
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

  // The server's option list goes to standard error even though it was asked for and gives status
  // 0. vmqadmin's own --help, tested further down, writes to standard output.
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
    // Status 1, not 2: the command line could be read, and it is the loading that failed.
    EXPECT_EQ(noFile.status, 1) << args.back();
    EXPECT_EQ(noFile.LastMessage(), "No configuration loaded. Specify a configuration file using --config file.gcfg.")
        << args.back();
  }

  // Only the program name reaches Run, which is fewer than the two entries it needs. The usage
  // text then goes to standard error, as it does after an unknown command.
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
  // Three different writers: the summary, the JSON report and the generated configuration. The
  // JSON case needs the file with the bad score, because a valid configuration prints nothing in
  // that format and nothing would be there to fail.
  const std::vector<std::vector<std::string>> cases = {
      {"configure", "--config", valid},
      {"configure", "--config", file, "--format", "json"},
      {"configure", "--config", valid, "-generate-config", "-"},
  };
  for (const auto& args : cases) {
    // Writing to /dev/full fails with "no space left on device", so the failure needs no disk that
    // is really full.
    Outcome o = run(args, "", {}, "", "/dev/full");
    EXPECT_EQ(o.status, 1) << args.back();
    // The status alone proves nothing for the JSON case, whose configuration error gives 1 anyway.
    // This message is what shows that the failed write was noticed.
    EXPECT_NE(o.err.find("write standard output: no space left on device"), std::string::npos) << o.err;
  }
}

// Paths on vmqadmin's command line are taken from the working directory, as every tool takes
// them, not from the installation root as the server takes relative paths of its settings.
TEST_F(VmqadminTest, RelativePathsAreTakenFromTheWorkingDirectory) {
  writeConfig("server.gcfg");
  const std::string work = tmp.Dir("work");
  // The program starts inside work, so "../server.gcfg" reaches the file written one level above,
  // and "sample.gcfg" must end up in work itself.
  Outcome o = run({"configure", "--config", "../server.gcfg", "-generate-config", "sample.gcfg"}, "", {}, work);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.LastMessage(), "Generated server configuration into: " + work + "/sample.gcfg");
  EXPECT_TRUE(fs::exists(work + "/sample.gcfg"));

  // Here the path stands behind an equals sign in -config=, and -data-dir is a path option of the
  // server, so both kinds are covered. The directory work/data does not exist, and the check
  // passes without it.
  o = run({"configure", "-config=../server.gcfg", "-q", "-data-dir", "data"}, "", {}, work);
  EXPECT_EQ(o.status, 0) << o.err;
  o = run({"configure", "--config", "../server.gcfg", "-generate-config", "-", "-generate-options=modified",
           "-generate-sections=Server", "-data-dir", "data"},
          "", {}, work);
  // The command line wins over the DataDir of the file, and the value is printed as an absolute
  // path below work, not as the bare "data" that was given.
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
  EXPECT_EQ(o.err, plain + ":13: warning: LDAP \"corp\".BindPassword holds plain text, not a value sealed with this "
                           "server's key; seal it with \"vmqadmin configure -encrypt-config-value\" and write the "
                           "sealed text here\n");
  EXPECT_TRUE(o.out.starts_with("Configuration is valid: " + plain)) << o.out;
}

// The example of docs/config-files.md passes the check (with the lines that make any
// configuration resolve here in a file of their own); only its R installations are not on this
// machine.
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
  std::string missingR;
  for (const char* r : {"/opt/R/4.2.1", "/opt/R/4.3.0"}) {
    if (fs::exists(r)) continue;
    missingR += example + ":5: warning: Server.RVersion names an R installation that does not exist: " + r +
                "; name the root directory of an R installation, or remove the line\n";
  }
  EXPECT_EQ(o.err, missingR);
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
  // The writer reports this through the log alone, and Configure turns the failed write recorded
  // there into status 1. Missing directories are not created on the way.
  EXPECT_TRUE(o.LastMessage().starts_with("Failed to generate config file: ")) << o.err;
}

TEST_F(VmqadminTest, EncryptedValueOpensWithTheKeyInTheDataDirectory) {
  const std::string file = writeConfig("server.gcfg");
  // Only the directory is prepared. The key file is left for the encrypt run to create, unlike in
  // the tests that make a key first.
  tmp.Dir("data/db", 0700);

  // The value is read from standard input. The newline sent with it is not part of the secret: the
  // comparison at the end expects plain "hunter2".
  Outcome o = run({"configure", "--config", file, "-encrypt-config-value"}, "hunter2\n");

  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_TRUE(o.out.ends_with("\n"));
  // Exactly one newline is cut off, and the next check requires the rest to be a single line, so
  // that it can be pasted into a configuration file as one value.
  const std::string sealed = o.out.substr(0, o.out.size() - 1);
  EXPECT_EQ(sealed.find('\n'), std::string::npos);
  // The plain value must not leak into the log lines on standard error.
  EXPECT_EQ(o.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(o.LastMessage(), "Encryption: Encrypted value printed to stdout");
  const std::string keyFile = dataDir + "/db/secret.key";
  EXPECT_EQ(util::ModeOf(keyFile), 0600u);
  // With false, the key file is opened but never created. If the run had kept its key elsewhere,
  // this would fail instead of making a new key that could not open the value.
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


// Certificates and keys for the listener's rows, made with the openssl command line in dir:
// a pair (server.pem, server.key), another key, an expired certificate and a file of no PEM.
void makeCertificates(const std::string& dir) {
  const std::string ec = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
  const std::string script =
      "set -e; cd '" + dir + "'; " + ec + "server.key; " + ec + "other.key; " +
      "openssl req -x509 -new -key server.key -subj /CN=quorbit.example -days 30 -out server.pem; "
      "openssl req -new -key server.key -subj /CN=quorbit.example -out server.csr; "
      "mkdir ca; touch ca/index; echo 01 > ca/serial; "
      "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=ca/index\\nnew_certs_dir=ca\\nserial=ca/serial\\n"
      "default_md=sha256\\npolicy=p\\nunique_subject=no\\n[p]\\ncommonName=supplied\\n' > ca.cnf; "
      "openssl ca -batch -config ca.cnf -selfsign -keyfile server.key -in server.csr -notext "
      "-startdate 20200101000000Z -enddate 20200201000000Z -out expired.pem; "
      "printf 'hello, world\\n' > garbage.pem";
  ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
}

// The rows of what the configuration points to and of how its values are written: each snippet
// (after the 11 lines that make a configuration resolve here, so its first line is line 12) gives
// exactly these problems, in the text form and in JSON. {DIR} is the test's directory.
TEST_F(VmqadminTest, RowsOfWhatTheConfigurationPointsTo) {
  const std::string dir = tmp.path();
  makeCertificates(dir);
  tmp.File("afile", 0644, "not a directory\n");
  ::unsetenv("VMQ_TEST_UNSET");
  struct Want {
    size_t line;
    std::string severity, setting, message, suggestion;
  };
  struct Case {
    std::string name, extra;
    int status;
    std::vector<Want> want;
    std::vector<std::string> env{};
  };
  const std::string https = "[HTTPS]\nListen = :8443\n";  // 12, 13
  const std::string pair = "Certificate = {DIR}/server.pem\nKey = {DIR}/server.key\n";
  const std::string offGit = "the server turns git support off";
  const std::vector<Case> cases = {
      {"listen", "[HTTP]\nListen = 3939\n[HTTPRedirect]\nListen = :99999\n", 1,
       {{13, "error", "HTTP.Listen", "HTTP.Listen: not a host:port: no colon", "did you mean \":3939\"?"},
        {15, "error", "HTTPRedirect.Listen", "HTTPRedirect.Listen: port 99999 is out of range (1 to 65535)", ""}}},
      {"overlap", "[HTTP]\nListen = :8080\n[Debug]\nListen = 0.0.0.0:8080\n", 1,
       {{15, "error", "Debug.Listen",
         "Debug.Listen \"0.0.0.0:8080\" and HTTP.Listen \":8080\" are one address: the listener that starts second "
         "cannot listen there",
         "give each listener an address of its own"}}},
      {"nocert", https, 1,
       {{13, "error", "HTTPS.Listen",
         "HTTPS.Certificate is not set: the server needs a certificate here, and its private key in HTTPS.Key",
         "name a PEM certificate file"},
        {13, "error", "HTTPS.Listen", "HTTPS.Key is not set: the server needs the private key of HTTPS.Certificate here",
         "name the PEM file of the certificate's private key"}}},
      {"swapped", https + "Certificate = {DIR}/server.key\nKey = {DIR}/server.pem\n", 1,
       {{14, "error", "HTTPS.Certificate",
         "HTTPS.Certificate and HTTPS.Key are swapped: {DIR}/server.key holds the private key and {DIR}/server.pem "
         "the certificate",
         "exchange the values of HTTPS.Certificate and HTTPS.Key"}}},
      {"garbage", https + "Certificate = {DIR}/garbage.pem\nKey = {DIR}/server.key\n", 1,
       {{14, "error", "HTTPS.Certificate",
         "HTTPS.Certificate: {DIR}/garbage.pem is not a PEM file: it holds no \"-----BEGIN CERTIFICATE-----\"",
         "name the PEM certificate file"}}},
      {"mismatch", https + "Certificate = {DIR}/server.pem\nKey = {DIR}/other.key\n", 1,
       {{15, "error", "HTTPS.Key",
         "HTTPS.Key: the private key in {DIR}/other.key does not match the certificate in {DIR}/server.pem "
         "(HTTPS.Certificate)",
         "name the key that the certificate was made for"}}},
      {"expired", https + "Certificate = {DIR}/expired.pem\nKey = {DIR}/server.key\n", 0,
       {{14, "warning", "HTTPS.Certificate",
         "HTTPS.Certificate: the certificate in {DIR}/expired.pem expired on 2020-02-01T00:00:00Z",
         "renew it: clients refuse an expired certificate"}}},
      {"range", https + pair + "MinimumTLS = 1.3\nMaximumTLS = 1.2\n", 1,
       {{16, "error", "HTTPS.MinimumTLS",
         "HTTPS.MinimumTLS 1.3 is above HTTPS.MaximumTLS 1.2: the server has no TLS version left to accept",
         "raise HTTPS.MaximumTLS to 1.3 or more"}}},
      {"weaker", https + pair + "MinimumTLS = 1.4\n", 1,
       {{16, "error", "HTTPS.MinimumTLS",
         "HTTPS.MinimumTLS: invalid TLSVersion value '1.4'. Allowed values are [1.0 1.1 1.2 1.3]",
         "did you mean \"1.3\"?"}}},
      {"cut", "[Server]\nAddress = https://x.example/#/board\n[Postgres]\nPassword = pa;ss#word\n", 0,
       {{13, "warning", "Server.Address",
         "Server.Address: the value is cut at the unquoted \"#\", which starts a comment: the setting gets "
         "\"https://x.example/\"",
         "write Address = \"https://x.example/#/board\""},
        {15, "warning", "Postgres.Password",
         "Postgres.Password holds plain text, not a value sealed with this server's key",
         "seal it with \"vmqadmin configure -encrypt-config-value\" and write the sealed text here"},
        {15, "warning", "Postgres.Password",
         "Postgres.Password: the value is cut at an unquoted \";\", which starts a comment: the setting gets only "
         "the part before it",
         "write the whole value in double quotes"}}},
      {"unset", "[Server]\nAccessLog = $VMQ_TEST_UNSET/access.log\n", 0,
       {{13, "warning", "Server.AccessLog",
         "Server.AccessLog: VMQ_TEST_UNSET is not set, so \"$VMQ_TEST_UNSET\" expands to nothing: the path becomes "
         "\"/access.log\"",
         "write the path in full, or set VMQ_TEST_UNSET where the server starts"}}},
      {"paths",
       "[Server]\nAccessLog = {DIR}/logs/access.log\nTempDir = {DIR}/afile\nRVersion = {DIR}/R/4.3\n"
       "[Python]\nEnabled = true\nExecutable = {DIR}/python3\n",
       1,
       {{13, "error", "Server.AccessLog",
         "Server.AccessLog names a file in a directory that does not exist: {DIR}/logs",
         "make the directory, or name a file in one that exists"},
        {14, "error", "Server.TempDir", "Server.TempDir names a regular file, not a directory: {DIR}/afile",
         "name a directory"},
        {15, "warning", "Server.RVersion", "Server.RVersion names an R installation that does not exist: {DIR}/R/4.3",
         "name the root directory of an R installation, or remove the line"},
        {18, "warning", "Python.Executable", "Python.Executable names a file that does not exist: {DIR}/python3",
         "name the python executable of an installation, or remove the line"}}},
      {"cloud", "[Server]\nHtmlInclude = {DIR}/afile\n", 0,
       {{13, "warning", "Server.HtmlInclude",
         "Server.HtmlInclude has no effect in the on-premises edition: only the cloud edition uses it", "remove it"}}},
      {"ldap",
       "[Authentication]\nProvider = ldap\n[LDAP \"corp\"]\nServerAddress = ldap.example.com:636\nTLS = true\n"
       "StartTLS = true\nBindDN = cn=quorbit\nBindPasswordFile = {DIR}/afile\nBindPassword = s3cret\n"
       "UserSearchBaseDN = dc=example\n",
       1,
       {{17, "warning", "LDAP \"corp\".StartTLS",
         "LDAP \"corp\".TLS and LDAP \"corp\".StartTLS are both on: a connection either uses TLS from the start "
         "(TLS) or is upgraded to it (StartTLS)",
         "turn one off: TLS for a server that takes TLS at once (often port 636), StartTLS for one that upgrades a "
         "plain connection (often port 389)"},
        {19, "error", "LDAP \"corp\".BindPasswordFile",
         "LDAP \"corp\".BindPassword and LDAP \"corp\".BindPasswordFile are both set",
         "keep one of them: \"Either BindPassword or BindPasswordFile may be specified when using LDAP, but if both "
         "are set, it is an error\" (BindPasswordFile)"},
        {20, "warning", "LDAP \"corp\".BindPassword",
         "LDAP \"corp\".BindPassword holds plain text, not a value sealed with this server's key",
         "seal it with \"vmqadmin configure -encrypt-config-value\" and write the sealed text here"}}},
      {"git",
       "[Git]\nEnabled = true\n[GitCredential \"a\"]\nHost = git.example.com\nUsername = u\n"
       "Password = ZseCUZQOg7kh164hcQlJf7ixWAvwijgD5lcK7RjyD6Nc6b6jQG0WlerzjJssckf/g\n"
       "[GitCredential \"b\"]\nHost = Git.Example.com\nUsername = u\nPassword = p\nProtocol = https\n",
       1,
       {{14, "warning", "GitCredential \"a\".Protocol",
         "GitCredential \"a\".Protocol is not set: " + offGit + ", as it takes credentials for \"http\" and \"https\" "
         "only",
         "set Protocol = https, or http for a server without TLS"},
        {17, "error", "GitCredential \"a\".Password",
         "GitCredential \"a\".Password looks like a sealed value, but is not a whole one: it is 65 characters long, "
         "not a multiple of 4",
         "paste the whole text that \"vmqadmin configure -encrypt-config-value\" printed, or seal the value again"},
        {19, "warning", "GitCredential \"b\".Host",
         "GitCredential \"b\".Host \"Git.Example.com\" is also the host of GitCredential \"a\": " + offGit +
             ", as hosts must be unique across GitCredentials",
         "keep one credential per git server"},
        {21, "warning", "GitCredential \"b\".Password",
         "GitCredential \"b\".Password holds plain text, not a value sealed with this server's key",
         "seal it with \"vmqadmin configure -encrypt-config-value\" and write the sealed text here"}}},
      {"bom", "[SMTP]\nHost = mail.example.com\n\xef\xbb\xbf[Server]\nAddress = https://quorbit.example.com\n", 1,
       {{14, "error", "",
         "a byte-order mark inside the file, which the reader takes for text; two files joined into one leave it "
         "there",
         "delete the invisible character at the start of the line (the bytes EF BB BF)"}}},
      {"resolution", "[Server]\nLandingDir = {DIR}/landing\n[Applications]\nMaxAppImageSize = 0\n", 1,
       {{13, "error", "Server.LandingDir", "Server.LandingDir names a directory that does not exist: {DIR}/landing",
         ""},
        {15, "error", "Applications.MaxAppImageSize",
         "Applications.MaxAppImageSize is 0: it must be from 1 to 1000000000 bytes (1 GB)", ""}}},
  };
  auto fill = [&dir](std::string s) {
    for (size_t at; (at = s.find("{DIR}")) != std::string::npos;) s.replace(at, 5, dir);
    return s;
  };
  for (const Case& c : cases) {
    const std::string file = writeConfig(c.name + ".gcfg", fill(c.extra));
    std::string text, json;
    for (const Want& w : c.want) {
      text += file + ":" + std::to_string(w.line) + ": " + w.severity + ": " + fill(w.message) +
              (w.suggestion.empty() ? "" : "; " + fill(w.suggestion)) + "\n";
      nlohmann::ordered_json j = {
          {"file", file},
          {"line", w.line},
          {"setting", w.setting.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(w.setting)},
          {"severity", w.severity},
          {"message", fill(w.message)},
          {"suggestion", w.suggestion.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(fill(w.suggestion))}};
      json += j.dump() + "\n";
    }

    Outcome o = run({"configure", "-q", "--config", file}, "", c.env);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(o.err, text) << c.name;

    o = run({"configure", "-q", "--format", "json", "--config", file}, "", c.env);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, json) << c.name;
  }
}


// Rows about a whole file or the run: a main file that cannot be read (the rest is checked
// against the defaults, whose own problems are not the file's), a file in UTF-16, the edition
// variable written in another case, and -generate-config over a file the run reads.
TEST_F(VmqadminTest, RowsOfTheWholeFileAndTheRun) {
  const std::string missing = tmp.path() + "/missing.gcfg";
  const std::string folder = tmp.Dir("folder.gcfg");
  const std::string note = "; the rest was checked against defaults only\n";
  for (const auto& [file, error] : std::vector<std::pair<std::string, std::string>>{
           {missing, "stat " + missing + ": no such file or directory"},
           {folder, "read " + folder + ": is a directory"}}) {
    Outcome o = run({"configure", "--config", file});
    EXPECT_EQ(o.status, 1) << file;
    EXPECT_EQ(o.err, file + ": error: cannot read the file: " + error + note + "Configuration is not valid: 1 error in " +
                         file + "\n");
  }

  const std::string text = ReadFile(writeConfig("utf8.gcfg", "[HTTP]\nListen = :3939\n"));
  std::string utf16 = "\xff\xfe";
  for (char c : text) utf16 += std::string{c, '\0'};
  const std::string wide = tmp.File("utf16.gcfg", 0644, utf16);
  Outcome o = run({"configure", "--config", wide});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, wide + ": error: the file is UTF-16 (little-endian, with a byte-order mark), and the server reads "
                          "UTF-8 only; save it as UTF-8, for example with \"iconv -f UTF-16 -t UTF-8\"" + note +
                          "Configuration is not valid: 1 error in " + wide + "\n");

  const std::string file = writeConfig("server.gcfg");
  o = run({"configure", "-q", "--config", file}, "", {"VELMORA_QUORBIT_EDITION=Cloud"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "warning: VELMORA_QUORBIT_EDITION is \"Cloud\", which means the on-premises edition: only "
                   "\"cloud\", in lower case and alone, selects the cloud edition; set VELMORA_QUORBIT_EDITION=cloud "
                   "for the cloud edition, or leave it unset\n");

  const std::string before = ReadFile(file);
  o = run({"configure", "--config", file, "-generate-config", file});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "vmqadmin: -generate-config would write over " + file + ", which this run reads: its comments "
                   "would be lost and the values that resolution derives written in; write to another file, or add "
                   "--force\n");
  EXPECT_EQ(ReadFile(file), before);
  o = run({"configure", "-q", "--force", "--config", file, "-generate-config", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(ReadFile(file), before);
}

}  // namespace
}  // namespace vmq::vmqadmin
