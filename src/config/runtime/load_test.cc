/*
 * Exercises the loading sequence from argument scanning up to a reload, using real files in a
 * temporary working directory. The LoadTest fixture gives a test a Run, a logger that collects
 * lines, and helpers that write files and set the process arguments. Code that ends the process is
 * run through inChild, which forks and captures standard error, while standardLogOf redirects the
 * standard log within this process. Both strip the date from the lines so that whole texts can be
 * compared. The working directory, arguments and environment are shared by the whole process, so
 * the fixture saves and restores them.
 */
#include "config/runtime/load.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>

#include "config/runtime/reload.h"
#include "config/schema/flags.h"
#include "config/schema/global.h"
#include "config/schema/ini_reader.h"
#include "config/runtime/testing.h"
#include "config/schema/testing.h"
#include "project/project.h"
#include "test/files.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {
namespace {

using Lines = std::vector<std::string>;

// dropDates removes the standard log's "YYYY/MM/DD HH:MM:SS " from the start of every line.
std::string dropDates(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // end points past the line feed, so the line keeps it and the text is put together again
    // unchanged apart from the dates. A last line without a line feed ends at the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    auto digits = [&](size_t from, size_t n) {
      for (size_t i = from; i < from + n; i++) {
        if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
      }
      return true;
    };
    // The prefix is 19 characters of date and time plus a space, 20 in all. A line that does not
    // fit this shape exactly stays as it is, which keeps usage text and parser errors intact.
    if (line.size() >= 20 && digits(0, 4) && line[4] == '/' && digits(5, 2) && line[7] == '/' && digits(8, 2) &&
        line[10] == ' ' && digits(11, 2) && line[13] == ':' && digits(14, 2) && line[16] == ':' && digits(17, 2) &&
        line[19] == ' ') {
      line.erase(0, 20);
    }
    out += line;
    start = end;
  }
  return out;
}

std::string readAll(int fd) {
  std::string out;
  // Reads up to the end of the stream, so for a pipe all write ends must be closed first or this
  // call waits forever.
  EXPECT_EQ(util::ReadToEnd(fd, SIZE_MAX, out), 0);
  return out;
}

struct childResult {
  int status = -1;     // exit status, -1 when the child did not exit normally
  std::string stderrText;  // dates removed
};

// inChild runs fn in a child process with standard error captured; a child whose fn returns
// exits with status 0.
childResult inChild(const std::function<void()>& fn) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // From here on whatever fn writes to standard error goes into the pipe, including what a
    // failing Load writes just before it ends the process.
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    fn();
    std::fflush(nullptr);
    // _exit leaves without running the exit handlers and destructors that belong to the parent's
    // test run.
    _exit(0);
  }
  // The parent's copy of the write end has to go, or readAll would never see the end of the stream
  // even after the child is gone.
  close(fds[1]);
  childResult r;
  // Reading comes before waitpid: a child that writes more than the pipe holds would block, and
  // the parent would wait for it in vain.
  r.stderrText = dropDates(readAll(fds[0]));
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal leaves status at -1, which no expected exit status equals, so a
  // crash cannot pass for a normal end.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// standardLogOf runs fn in this process and returns what it wrote to the standard log.
std::string standardLogOf(const std::function<void()>& fn) {
  // Nothing reads the pipe until fn has returned, so fn may write no more than the pipe can
  // buffer. The few lines of these tests fit.
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  util::SetLogFd(fds[1]);
  fn();
  // The log is pointed back at standard error before the pipe is closed, so that later log lines
  // do not go to a closed descriptor.
  util::SetLogFd(STDERR_FILENO);
  close(fds[1]);
  std::string text = dropDates(readAll(fds[0]));
  close(fds[0]);
  return text;
}

// Each test runs in a fresh temporary directory, which is also the working directory; the
// process arguments, VELMORA_QUORBIT_CONFIG and the edition are restored afterwards.
class LoadTest : public ::testing::Test {
 protected:
  // Also called from within a test that needs a fresh folder for each of its cases, so it sets
  // every piece of state anew instead of relying on a new fixture object.
  void SetUp() override {
    tmp_.emplace("cfg-load");
    dir = tmp_->path();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    savedArgs_ = osArgs();
    // The value is copied before unsetenv, since the pointer from getenv need not stay valid after
    // the environment changes. A variable set outside would otherwise add files to tests that name
    // none.
    if (const char* v = std::getenv("VELMORA_QUORBIT_CONFIG")) savedEnv_ = v;
    unsetenv("VELMORA_QUORBIT_CONFIG");
    // Assigns to the existing object instead of replacing it, so the reference cfg stays bound to
    // run.cfg.
    run = config::Run();
    run.request.cloud = false;
    log = std::make_shared<LinesLogger>();
    run.SetLogger(log);
  }

  void TearDown() override {
    // Leaves the temporary folder before it is released, so the process is not left in a working
    // directory that no longer exists.
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    tmp_.reset();
    setOsArgs(savedArgs_);
    // Set and unset are restored as different states: savedEnv_ has no value when the variable did
    // not exist before.
    if (savedEnv_) setenv("VELMORA_QUORBIT_CONFIG", savedEnv_->c_str(), 1);
    else unsetenv("VELMORA_QUORBIT_CONFIG");
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void write(const std::string& name, const std::string& text) const { test::WriteFile(path(name), text); }

  // Puts the program name in front, because the loader takes the arguments with the name first and
  // skips it before parsing the options.
  void args(Lines a) const {
    a.insert(a.begin(), "vmq-server");
    setOsArgs(std::move(a));
  }

  std::string dir;
  config::Run run;
  // Bound to a member of run, which is why run has to be declared before it.
  Configuration& cfg = run.cfg;
  std::shared_ptr<LinesLogger> log;

 private:
  std::optional<util::TempDirForTest> tmp_;  // made anew by every SetUp
  std::string savedCwd_;
  Lines savedArgs_;
  std::optional<std::string> savedEnv_;
};

// "/etc//x.gcfg" is cleaned to "/etc/x.gcfg" and kept although it repeats the first value.
// "rel/../a.gcfg" becomes "a.gcfg" though there is no folder rel. "-configuration=c.gcfg" matches
// as a prefix, while "config" and "-migration-config" do not begin with "-config" or "--config".
// The final "-config" has no value, and the empty text becomes the working directory.
TEST_F(LoadTest, FileOptionValuesInArgumentOrder) {
  args({"--config=/etc/x.gcfg", "-config", "/etc//x.gcfg", "-config=rel/../a.gcfg", "--config", "b.gcfg",
        "-configuration=c.gcfg", "config", "-migration-config=m.gcfg", "-config"});
  EXPECT_EQ(getConfigFilesFromArgs("config"),
            (Lines{"/etc/x.gcfg", "/etc/x.gcfg", path("a.gcfg"), path("b.gcfg"), path("c.gcfg"), dir}));
  EXPECT_EQ(getConfigFilesFromArgs("migration-config"), Lines{path("m.gcfg")});
  EXPECT_EQ(getConfigFilesFromArgs("nothing"), Lines{});
}

// Neither a value of false nor a preceding "--" changes the answer, since the scan looks at the
// start of the arguments one by one. "---append-migration" fails because its third character is
// another dash where the longer prefix has an "a".
TEST_F(LoadTest, AppendMigrationIsAnyArgumentWithItsPrefix) {
  const std::pair<Lines, bool> cases[] = {
      {{}, false},
      {{"-append-migration"}, true},
      {{"--append-migration=false"}, true},
      {{"x", "--", "-append-migrations"}, true},
      {{"append-migration", "---append-migration"}, false},
  };
  for (const auto& [a, want] : cases) {
    args(a);
    EXPECT_EQ(isAppendMigration(), want) << ::testing::PrintToString(a);
  }
}

TEST_F(LoadTest, SourceFiles) {
  struct Case {
    Lines args;
    const char* env;
    Lines want;
    std::string standardLog;
  };
  // The cases cover the three sources of the migration file. In "server.v2.gcfg" the name is cut
  // at the first dot. A first file called x-migration.gcfg becomes the migration file, and alone
  // it leaves an empty list. With two -migration-config values the last wins, and x-migration.gcfg
  // is then an ordinary main file, because the special treatment of the first file applies just
  // when no migration file was given.
  const Case cases[] = {
      {{}, nullptr, {}, ""},
      {{}, "", {}, ""},
      {{"--config", "a.gcfg", "--config", "b.gcfg"},
       nullptr,
       {path("a-migration.gcfg"), path("a.gcfg"), path("b.gcfg")},
       ""},
      {{"-config=/etc/srv/server.v2.gcfg"}, nullptr, {"/etc/srv/server-migration.gcfg", "/etc/srv/server.v2.gcfg"}, ""},
      {{"--config", "/etc/x-migration.gcfg"}, nullptr, {}, ""},
      {{"--config", "/etc/x-migration.gcfg", "--config", "/etc/x.gcfg"},
       nullptr,
       {"/etc/x-migration.gcfg", "/etc/x.gcfg"},
       ""},
      {{"--config", "/etc/x-migration.gcfg", "--config", "/etc/x.gcfg", "-config=/etc/x-migration.gcfg"},
       nullptr,
       {"/etc/x-migration.gcfg", "/etc/x.gcfg"},
       "Ignoring attempt to load twice the migration file '/etc/x-migration.gcfg'\n"},
      {{"--config", "/etc/x.gcfg", "--config", "/etc/x-migration.gcfg"},
       nullptr,
       {"/etc/x-migration.gcfg", "/etc/x.gcfg"},
       "Ignoring attempt to load twice the migration file '/etc/x-migration.gcfg'\n"},
      {{"--migration-config", "/tmp/m.gcfg", "--config", "/tmp/m.gcfg", "--config", "/etc/x.gcfg"},
       nullptr,
       {"/tmp/m.gcfg", "/etc/x.gcfg"},
       "Ignoring attempt to load twice the migration file '/tmp/m.gcfg'\n"},
      {{"-migration-config=/a/m1.gcfg", "-config=/etc/x-migration.gcfg", "-migration-config=m2.gcfg"},
       nullptr,
       {path("m2.gcfg"), "/etc/x-migration.gcfg"},
       ""},
      // A migration file alone is no configuration.
      {{"--migration-config", "/tmp/m.gcfg", "--config", "/tmp/m.gcfg"},
       nullptr,
       {},
       "Ignoring attempt to load twice the migration file '/tmp/m.gcfg'\n"},
      {{}, "/etc/a.gcfg,b.gcfg", {"/etc/a-migration.gcfg", "/etc/a.gcfg", path("b.gcfg")}, ""},
      {{"-config=/etc/x.gcfg"}, "/etc/a.gcfg,/etc/b.gcfg", {"/etc/x-migration.gcfg", "/etc/x.gcfg"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " env=" + (c.env ? c.env : "unset"));
    args(c.args);
    // The variable is set or removed for each case, so a value from the case before cannot leak
    // in. The last case sets it together with -config and expects it to be ignored.
    if (c.env) setenv("VELMORA_QUORBIT_CONFIG", c.env, 1);
    else unsetenv("VELMORA_QUORBIT_CONFIG");
    Lines got;
    // The list is assigned inside the captured call, so one run gives both the result and the line
    // about a repeated migration file.
    EXPECT_EQ(standardLogOf([&] { got = determineSourceFiles(); }), c.standardLog);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LoadTest, UnresolvablePathEndsTheProcess) {
  // Without a working directory no relative path can be made absolute.
  for (bool fromEnv : {false, true}) {
    // A child is needed because the form over osArgs() ends the process on this error, and because
    // the child may then lose its working directory without harm to the parent.
    auto r = inChild([&] {
      std::string gone = path("gone");
      mkdir(gone.c_str(), 0700);
      // Removing the directory the process stands in makes the lookup of the working directory
      // fail. Status 99 tells a failed preparation from the status 1 the test expects.
      if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(99);
      if (fromEnv) {
        args({});
        // The first item is absolute and resolves without a working directory, so the report has
        // to name the second item, "x.gcfg", and not the whole list.
        setenv("VELMORA_QUORBIT_CONFIG", "/etc/a.gcfg,x.gcfg", 1);
      } else {
        args({"-config", "x.gcfg"});
      }
      determineSourceFiles();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderrText,
              "Error: Couldn't determine file absolute path for 'x.gcfg': getwd: no such file or directory\n");
  }
  // The forms that take the arguments return the same report, and the process goes on.
  std::string gone = path("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  const Lines a = {"vmq-server", "-config", "x.gcfg"};
  // The same missing working directory, but in the test process itself: the two calls have to
  // return for the checks below to run at all.
  auto files = determineSourceFiles(a);
  LoadOutcome got = run.TryLoad(true, false, a);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string want =
      "Error: Couldn't determine file absolute path for 'x.gcfg': getwd: no such file or directory";
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().Message(), want);
  EXPECT_FALSE(got.loaded);
  EXPECT_EQ(got.exitStatus, 1);
  EXPECT_EQ(got.error.Message(), want);
}

// b.gcfg is read after a.gcfg, so its Address replaces the first one, while RVersion is a list and
// collects both values. Listen is not named in b.gcfg and keeps ":1" from a.gcfg.
TEST_F(LoadTest, MainFilesInOrderAfterAMissingMigrationFile) {
  write("a.gcfg", "[Server]\nAddress = https://a\nRVersion = /r/a\n[HTTP]\nListen = :1\n");
  write("b.gcfg", "[Server]\nAddress = https://b\nRVersion = /r/b\n");
  args({"--config", "a.gcfg", "--config", "b.gcfg"});
  // Taken before the load, so that LastReload can be shown to come from this load and not from the
  // creation of the record.
  auto start = std::chrono::system_clock::now();
  run.Load(true, false);
  EXPECT_GE(cfg.LastReload(), start);
  EXPECT_EQ(run.request.sourceFiles, (Lines{path("a-migration.gcfg"), path("a.gcfg"), path("b.gcfg")}));
  EXPECT_EQ(cfg.Server.Address, "https://b");
  EXPECT_EQ(cfg.Server.RVersions, (Lines{"/r/a", "/r/b"}));
  EXPECT_EQ(cfg.HTTP.Listen, ":1");
  EXPECT_FALSE(run.IsMigrated());
  // The missing migration file costs one line and the load goes on. As it had no content, nothing
  // is compared, and the closing line says it has no effect.
  EXPECT_EQ(log->lines, (Lines{"Couldn't read migration file '" + path("a-migration.gcfg") + "': stat " +
                                   path("a-migration.gcfg") + ": no such file or directory",
                               "Loaded server configuration from '" + path("a.gcfg") + "'",
                               "Loaded server configuration from '" + path("b.gcfg") + "'",
                               "The migration file does not affect the configuration"}));
}

TEST_F(LoadTest, MigrationFileComesFirstAndMainFilesWin) {
  struct Case {
    std::string name;
    std::string migration;  // nullopt-like: "-" for no file
    Lines extraArgs;
    bool migrated;
    std::string verdict;
  };
  const std::string warning =
      "Warning: Migrated settings should be moved to the main configuration file. Stop Velmora Quorbit and run "
      "\"vmqadmin configure -append-migration\" once to do that automatically.";
  const Case cases[] = {
      {"overridden", "[Server]\nAddress = https://m\n", {}, false,
       "The migration file does not affect the configuration"},
      {"same value as the default", "[HTTP]\nListen = \n[Server]\nDataDir = /var/lib/velmora-quorbit\n", {}, false,
       "The migration file does not affect the configuration"},
      {"empty", "", {}, false, "The migration file does not affect the configuration"},
      {"adds a setting", "[Server]\nSenderEmail = q@example.com\n", {}, true, warning},
      {"adds a named subsection", "[Scheduler \"no-such-mode\"]\nMaxProcesses = 4\n", {}, true, warning},
      {"adds a list element", "[Server]\nRVersion = /r/m\n", {}, true, warning},
      {"append", "[Server]\nSenderEmail = q@example.com\n", {"-append-migration"}, true,
       "Migration settings loaded, moving them to the main configuration file..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("srv.gcfg", "[Server]\nAddress = https://main\n");
    write("srv-migration.gcfg", c.migration);
    Lines a = {"-config=srv.gcfg"};
    a.insert(a.end(), c.extraArgs.begin(), c.extraArgs.end());
    args(a);
    // Loads add to the record they are given, so without a fresh one the SenderEmail or the /r/m
    // entry of one case would still be there in the next.
    cfg = NewConfiguration();
    log->lines.clear();
    // readSourceFiles sets migrated but does not clear it, so a request used again would still say
    // migrated in a case that is not. The new request needs the edition set once more.
    run.request = Request();
    run.request.cloud = false;
    run.Load(true, false);
    EXPECT_EQ(cfg.Server.Address, "https://main");
    EXPECT_EQ(run.IsMigrated(), c.migrated);
    // This field comes from the option parser, whereas the wording of the verdict comes from a
    // scan of the raw arguments. The test holds the two to the same answer.
    EXPECT_EQ(run.request.appendMigration, !c.extraArgs.empty());
    EXPECT_EQ(log->lines, (Lines{"Loaded server migration from '" + path("srv-migration.gcfg") + "'",
                                 "Loaded server configuration from '" + path("srv.gcfg") + "'", c.verdict}));
  }
  // The last case moves the settings with -append-migration; the migrated value is part of the
  // record in use all the same.
  EXPECT_EQ(cfg.Server.SenderEmail, "q@example.com");
}

// SenderEmail stands after the unknown key and is still set, so the reader goes past a bad key and
// returns its error at the end. The failed read counts as having no content, so no comparison is
// made and the last line reports no effect.
TEST_F(LoadTest, BrokenMigrationFileKeepsWhatItRead) {
  write("srv.gcfg", "[HTTP]\nListen = :3939\n");
  write("srv-migration.gcfg", "[Server]\nAddress = https://m\nNoSuchKey = 1\nSenderEmail = q@example.com\n");
  args({"-config", "srv.gcfg"});
  run.Load(true, false);
  EXPECT_EQ(cfg.Server.Address, "https://m");
  EXPECT_EQ(cfg.Server.SenderEmail, "q@example.com");
  EXPECT_EQ(cfg.HTTP.Listen, ":3939");
  // Three lines are expected: the failed migration file, the main file, and the verdict.
  ASSERT_EQ(log->lines.size(), 3u);
  EXPECT_TRUE(log->lines[0].starts_with("Couldn't read migration file '" + path("srv-migration.gcfg") +
                                        "': can't store data at "))
      << log->lines[0];
  EXPECT_EQ(log->lines[2], "The migration file does not affect the configuration");
}

TEST_F(LoadTest, CommandLineOverridesTheFilesUnlessIgnored) {
  write("srv.gcfg", "[HTTP]\nListen = :3939\n[Debug]\nLog = ldap\n");
  // "rest" is not an option and ends the parsing, so the later -listen=:5000 is not applied and
  // ":4000" stands. -generate-sections is followed by "rest" but does not take it as its value,
  // which the single empty entry below shows.
  args({"-config", "srv.gcfg", "-listen", ":4000", "-debug-log=ldap saml", "-generate-sections", "rest",
        "-listen=:5000"});
  run.Load(true, false);
  EXPECT_EQ(cfg.HTTP.Listen, ":4000");
  EXPECT_EQ(cfg.Debug.Log.Values(), (Lines{"ldap", "saml"}));
  EXPECT_EQ(run.request.generateSections, Lines{""});

  config::Run again;
  again.SetLogger(log);
  // With the command line ignored, the file's ":3939" stays, and even an unknown option does not
  // stop the load. The -config option still counts, as the files are found by a separate scan.
  args({"-config", "srv.gcfg", "-listen", ":4000", "-no-such-option"});
  again.Load(true, true);
  EXPECT_EQ(again.cfg.HTTP.Listen, ":3939");
}

// An empty file list without requireFile skips the reading step altogether, so not even the line
// about the migration file is logged. The options are applied to the defaults.
TEST_F(LoadTest, NothingToReadWhenNoFileIsRequired) {
  args({"-listen=:4000"});
  run.Load(false, false);
  EXPECT_TRUE(run.request.sourceFiles.empty());
  EXPECT_TRUE(log->lines.empty());
  EXPECT_EQ(cfg.HTTP.Listen, ":4000");
}

// Every way a load stops, in both forms: TryLoad returns what Load writes before it ends the
// process with the same status, and the process goes on.
TEST_F(LoadTest, StopsTheSameWayInBothForms) {
  write("srv.gcfg", "[HTTP]\nListen = :3939\n");
  write("bad.gcfg", "[HTTP]\nListen = :3939\nNoSuchKey = 1\n");
  flagSet fs("Velmora Quorbit");
  // The usage shows the value srv.gcfg gives as the default of -listen.
  Configuration fresh = NewConfiguration();
  Request freshRequest;
  freshRequest.cloud = false;
  ASSERT_TRUE(fresh.LoadFromFile(path("srv.gcfg")).has_value());
  initFlags(fresh, freshRequest, fs);
  // Makes sure that the usage really depends on the file; if it did not, the comparisons below
  // would not show that files are read before options.
  ASSERT_NE(fs.Usage().find("(default \":3939\")"), std::string::npos);
  const std::string usage = fs.Usage();
  struct Case {
    std::string name;
    Lines args;
    bool requireFile;
    int status;
    std::string stderrText;
  };
  // "--config" as the last argument has an empty value, which becomes the working directory;
  // looking it up succeeds and reading it fails, hence "is a directory". A lone migration file
  // counts as no file. The option errors have status 2 and the usage behind their line, help has
  // status 0 and the usage alone.
  const Case cases[] = {
      {"no file", {"-listen=:1"}, true, 1,
       "No configuration loaded. Specify a configuration file using --config file.gcfg.\n"},
      {"only a migration file", {"--config", "/etc/x-migration.gcfg"}, true, 1,
       "No configuration loaded. Specify a configuration file using --config file.gcfg.\n"},
      {"missing main file", {"--config", "srv.gcfg", "--config", "none.gcfg"}, false, 1,
       "Error: Couldn't read configuration file '" + path("none.gcfg") + "': stat " + path("none.gcfg") +
           ": no such file or directory\n"},
      {"malformed main file", {"--config", "bad.gcfg"}, true, 1,
       "Error: Couldn't read configuration file '" + path("bad.gcfg") +
           "': can't store data at section \"HTTP\", variable \"NoSuchKey\" (line 3)\n"},
      {"config as the last argument", {"--config", "srv.gcfg", "--config"}, false, 1,
       "Error: Couldn't read configuration file '" + dir + "': read " + dir + ": is a directory\n"},
      {"missing option value", {"--config", "srv.gcfg", "-run-as"}, true, 2,
       "flag needs an argument: -run-as\n" + usage},
      {"unknown option", {"--config", "srv.gcfg", "-no-such-option"}, true, 2,
       "flag provided but not defined: -no-such-option\n" + usage},
      {"option of the other edition", {"--config", "srv.gcfg", "-appdir=/app"}, true, 2,
       "flag provided but not defined: -appdir\n" + usage},
      {"bad option value", {"-config=srv.gcfg", "-websockets=maybe"}, false, 2,
       "invalid boolean value \"maybe\" for -websockets: parse error\n" + usage},
      {"help", {"--config", "srv.gcfg", "-h"}, true, 0, usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines a = c.args;
    a.insert(a.begin(), "vmq-server");
    // A stopped load leaves its record partly filled, so each case starts with a new Run.
    config::Run tried;
    tried.request.cloud = false;
    tried.SetLogger(log);
    LoadOutcome got = tried.TryLoad(c.requireFile, false, a);
    EXPECT_FALSE(got.loaded);
    EXPECT_EQ(got.exitStatus, c.status);
    // Status 1 carries its report in error and leaves the parser's text empty. For the others the
    // text holds the full output, and error is its first line, or empty for help.
    if (c.status == 1) {
      EXPECT_EQ(got.error.Message() + "\n", c.stderrText);
      EXPECT_EQ(got.parserText, "");
    } else {
      EXPECT_EQ(got.parserText, c.stderrText);
      EXPECT_EQ(got.error.Message(), c.status == 2 ? c.stderrText.substr(0, c.stderrText.find('\n')) : "");
    }

    // Load fills the fixture's run, but in the child's copy of the memory, so the parent's record
    // is untouched and serves all the cases.
    auto r = inChild([&] {
      args(c.args);
      run.Load(c.requireFile, false);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.stderrText, c.stderrText);
  }
  // Still here, and a good load goes through.
  config::Run after;
  after.SetLogger(log);
  LoadOutcome good = after.TryLoad(true, false, Lines{"vmq-server", "--config", "srv.gcfg", "-listen=:4000"});
  EXPECT_TRUE(good.loaded);
  EXPECT_EQ(good.exitStatus, 0);
  EXPECT_EQ(after.cfg.HTTP.Listen, ":4000");
}

// TryLoad reads the arguments it is given, never the process's own.
TEST_F(LoadTest, TryLoadReadsOnlyTheArgumentsItIsGiven) {
  write("srv.gcfg", "[Server]\nAddress = https://main\n");
  write("srv-migration.gcfg", "[Server]\nSenderEmail = q@example.com\n");
  // The process's own arguments name another file and an unknown option. Had TryLoad looked at
  // them, the load would have stopped or listed other files.
  args({"-config=elsewhere.gcfg", "-no-such-option"});
  LoadOutcome got = run.TryLoad(true, false, Lines{"vmq-server", "-config", "srv.gcfg", "-append-migration"});
  ASSERT_TRUE(got.loaded) << got.error.Message() << got.parserText;
  EXPECT_EQ(run.request.sourceFiles, (Lines{path("srv-migration.gcfg"), path("srv.gcfg")}));
  EXPECT_TRUE(run.IsMigrated());
  EXPECT_TRUE(run.request.appendMigration);
  // The choice of wording must also follow the given arguments, as the process's own do not
  // contain -append-migration.
  EXPECT_EQ(log->lines.back(), "Migration settings loaded, moving them to the main configuration file...");
}

// A checked load reads every file, notes the ones it cannot read and goes on, and reports the
// problems of each file once, also when the migration file makes it read the main files twice.
TEST_F(LoadTest, CheckedLoadReadsEveryFileAndReportsEachProblemOnce) {
  write("a.gcfg", "[Server]\nAdress = x\nAddress = https://a\n");
  write("a-migration.gcfg", "[Server]\nSenderEmail = q@example.com\nBogus = 1\n");
  write("c.gcfg", "[HTTP]\nListen = :4000\nLisen = :1\n");
  // Setting the check on the request is what turns the load into a checking one: files that cannot
  // be read are noted and skipped, and unknown keys are recorded as problems.
  run.request.check = std::make_shared<ReadCheck>();
  // a.gcfg is named twice, and since the migration file has content the main files are also read
  // into the comparison record. That makes four readings of a.gcfg, yet its misspelt key may
  // appear once.
  LoadOutcome got = run.TryLoad(true, false, Lines{"vmq-server", "-config", "a.gcfg", "-config", "missing.gcfg",
                                                   "-config", "c.gcfg", "-config", "a.gcfg"});
  ASSERT_TRUE(got.loaded) << got.error.Message();
  const ReadCheck& check = *run.request.check;
  // Files are listed once each in the order they were first begun, including the one that could
  // not be read.
  EXPECT_EQ(check.Files(), (Lines{path("a-migration.gcfg"), path("a.gcfg"), path("missing.gcfg"), path("c.gcfg")}));
  Lines problems;
  for (const Problem& p : check.Problems()) {
    problems.push_back(p.origin.file + ":" + std::to_string(p.origin.line) + " " + p.message);
  }
  // Sorted so that the comparison does not depend on the order in which the problems were
  // recorded. The list has exactly the three misspelt keys; the notice about migrated settings is
  // not among them.
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (Lines{
      path("a-migration.gcfg") + ":3 can't store data at section \"Server\", variable \"Bogus\"",
      path("a.gcfg") + ":2 can't store data at section \"Server\", variable \"Adress\"",
      path("c.gcfg") + ":3 can't store data at section \"HTTP\", variable \"Lisen\"",
  }));
  ASSERT_EQ(check.FileFailures().size(), 1u);
  EXPECT_EQ(check.FileFailures()[0].path, path("missing.gcfg"));
  EXPECT_EQ(check.FileFailures()[0].error.Message(), "stat " + path("missing.gcfg") + ": no such file or directory");
  EXPECT_FALSE(check.FileFailures()[0].migration);
  // Every readable file was applied, the migration file first.
  EXPECT_EQ(cfg.Server.Address, "https://a");
  EXPECT_EQ(cfg.Server.SenderEmail, "q@example.com");
  EXPECT_EQ(cfg.HTTP.Listen, ":4000");
  // SenderEmail comes from the migration file alone, so the two records differ. The unknown key in
  // that file does not make a checking read fail, unlike a plain one.
  EXPECT_TRUE(run.IsMigrated());
  const SectionInfo* http = FindSection("HTTP");
  const SettingOrigin* listen = check.Origin(cfg, *http, "", http->FindKey("Listen"));
  ASSERT_NE(listen, nullptr);
  // The origin stores an index into Files(), not a path, so it has to be looked up there. Listen
  // stands on the second line of c.gcfg.
  EXPECT_EQ(check.Files()[listen->file] + ":" + std::to_string(listen->line), path("c.gcfg") + ":2");

  // Without a migration file, its absence is noted for the checker to weigh.
  std::remove(path("a-migration.gcfg").c_str());
  config::Run again;
  again.SetLogger(log);
  again.request.check = std::make_shared<ReadCheck>();
  ASSERT_TRUE(again.TryLoad(true, false, Lines{"vmq-server", "-config", "a.gcfg"}).loaded);
  ASSERT_EQ(again.request.check->FileFailures().size(), 1u);
  EXPECT_TRUE(again.request.check->FileFailures()[0].migration);
  // The error number lets a checker tell a migration file that does not exist from one that exists
  // but cannot be read.
  EXPECT_EQ(again.request.check->FileFailures()[0].error.Errno(), ENOENT);
}

// A configuration file that other accounts can change, through itself or a folder above it, is
// read (refusing it would stop existing installations) with a warning at every start, after
// the line that names it; a checking read leaves the warning to the check.
TEST_F(LoadTest, FilesOthersCanChangeAreWarnedAbout) {
  const group* g = getgrgid(getgid());
  // A group without an entry in the group database is shown by its number.
  const std::string grp = g ? g->gr_name : std::to_string(getgid());
  struct Entry {
    const char* name;  // below the test folder; a folder's ends in "/"
    mode_t mode;
    bool nobodys = false;  // given to the account nobody
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;  // made in this order
    const char* main;            // the file named by -config
    const char* linkTo;          // when set, main is a link to this entry
    const char* warned;          // the file warned about, null for none
    // Placeholders are needed because the temporary folder changes with every case and the group
    // depends on who runs the test.
    std::string reasons;         // {D} is the test folder, {G} the test's group
  } cases[] = {
      {"root's file", {{"a.gcfg", 0644}}, "a.gcfg", nullptr, nullptr, ""},
      {"every account can write it", {{"a.gcfg", 0666}}, "a.gcfg", nullptr, "a.gcfg",
       "the group {G} and every account can write it (mode 0666)"},
      {"its group can write it", {{"a.gcfg", 0620}}, "a.gcfg", nullptr, "a.gcfg", "the group {G} can write it (mode 0620)"},
      {"another account owns it", {{"a.gcfg", 0644, true}}, "a.gcfg", nullptr, "a.gcfg",
       "it belongs to the account nobody"},
      {"its folder is open to all", {{"open/", 0777}, {"open/a.gcfg", 0644}}, "open/a.gcfg", nullptr, "open/a.gcfg",
       "the group {G} and every account can write its folder \"{D}/open\" (mode 0777)"},
      {"a sticky folder", {{"sticky/", 01777}, {"sticky/a.gcfg", 0644}}, "sticky/a.gcfg", nullptr, nullptr, ""},
      {"another account owns a folder above it",
       {{"theirs/", 0755, true}, {"theirs/mine/", 0755}, {"theirs/mine/a.gcfg", 0644}}, "theirs/mine/a.gcfg", nullptr,
       "theirs/mine/a.gcfg", "its folder \"{D}/theirs\" belongs to the account nobody"},
      {"a link to a file in an open folder", {{"open/", 0777}, {"open/real.gcfg", 0644}}, "a.gcfg", "open/real.gcfg",
       "a.gcfg", "the group {G} and every account can write its folder \"{D}/open\" (mode 0777)"},
      {"the migration file", {{"a.gcfg", 0644}, {"a-migration.gcfg", 0602}}, "a.gcfg", nullptr, "a-migration.gcfg",
       "every account can write it (mode 0602)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another account takes root, so these cases are skipped otherwise and the
    // rest still run.
    const bool nobodys = std::any_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.nobodys; });
    if (nobodys && !util::RunningAsRoot()) {
      std::cout << "skipped: " << c.what << ": giving files to nobody needs root\n";
      continue;
    }
    // The cases use the same names, such as "a.gcfg" and "open/", with different modes. A new
    // folder and an empty log keep them apart.
    TearDown();
    SetUp();
    for (const Entry& e : c.entries) {
      const std::string p = path(e.name);
      if (p.ends_with('/')) {
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
      } else {
        write(e.name, "");
      }
      // The mode is set by a separate chmod because mkdir and file creation are subject to the
      // umask, which would take away bits such as the write bit for others in 0777.
      ASSERT_EQ(chmod(p.c_str(), e.mode), 0);
      if (e.nobodys) {
        // Only the owner changes; the group stays that of the test, so ownership is the single
        // reason expected in the warning.
        ASSERT_EQ(chown(p.c_str(), getpwnam("nobody")->pw_uid, getgid()), 0);
      }
    }
    if (c.linkTo) {
      ASSERT_EQ(symlink(path(c.linkTo).c_str(), path(c.main).c_str()), 0);
    }
    std::string warning;
    if (c.warned) {
      // The warning names the path as given. For the link it is "a.gcfg", although the reason lies
      // in the folder of the file the link leads to.
      warning = "Other accounts can change the configuration file " + util::Quote(path(c.warned)) + ": " + c.reasons;
      for (auto [from, to] : {std::pair<std::string, std::string>{"{D}", dir}, {"{G}", grp}}) {
        // Searches from the start after each replacement until the mark is gone, which ends
        // because the folder and group names put in do not contain the marks.
        for (size_t at; (at = warning.find(from)) != std::string::npos;) warning.replace(at, from.size(), to);
      }
    }

    LoadOutcome got = run.TryLoad(true, true, Lines{"vmq-server", "-config", c.main});
    ASSERT_TRUE(got.loaded) << got.error.Message();
    // In the migration case the main file itself has no warning, so the expected text is empty
    // there even though the load as a whole gives one.
    EXPECT_EQ(writableByOthers(path(c.main)).value_or(""), c.warned && std::string_view(c.warned) == c.main ? warning : "");
    Lines warnings;
    for (const std::string& l : log->lines) {
      if (l.starts_with("Warning: ")) warnings.push_back(l);
    }
    // Compares the whole list, so a second warning for the same file or one for the other file
    // fails the test too. The migration file in its case is empty and is warned about all the
    // same.
    EXPECT_EQ(warnings, warning.empty() ? Lines{} : Lines{"Warning: " + warning});
    if (!warning.empty()) {
      auto at = std::find(log->lines.begin(), log->lines.end(), "Warning: " + warning);
      // The line before is read through at[-1], which needs the warning not to be the first line.
      ASSERT_NE(at, log->lines.begin());
      EXPECT_TRUE(at[-1].starts_with("Loaded server")) << at[-1];
    }

    // The check reports it itself, at the file.
    config::Run checked;
    // A logger of its own, so the warnings of the unchecked load above are not mistaken for ones
    // of this load.
    auto quiet = std::make_shared<LinesLogger>();
    checked.SetLogger(quiet);
    checked.request.check = std::make_shared<ReadCheck>();
    ASSERT_TRUE(checked.TryLoad(true, true, Lines{"vmq-server", "-config", c.main}).loaded);
    for (const std::string& l : quiet->lines) EXPECT_FALSE(l.starts_with("Warning: ")) << l;
  }
}

// A reload builds a new record; only one that loads and resolves replaces the one in force.
TEST_F(LoadTest, ReloadInstallsOnlyWhatLoadsAndResolves) {
  // RunAs must not name an administrative account, so root uses nobody; any other user runs as
  // itself.
  const std::string runAs = util::RunningAsRoot() ? "nobody" : util::CurrentUser().value().username;
  // Builds a configuration that resolves, with the listen address as the mark by which the tests
  // tell which file is in force.
  auto config = [&](const std::string& listen, const std::string& runAsLine) {
    return "[Server]\nDataDir = " + path("data") + "\nTempDir = " + dir + "\n[Mount]\nBaseDir = " + path("mnt") +
           "\n[HTTP]\nListen = " + listen + "\n[Applications]\nRunAs = " + runAsLine + "\nPandoc1Dir = " + dir +
           "\nPandoc2Dir = " + dir + "\nPandoc211Dir = " + dir + "\n";
  };
  write("first.gcfg", config(":1", runAs));
  write("second.gcfg", config(":2", runAs));
  // Text added at the end falls into the [Applications] section, the last one in the built text,
  // where Lisen is an unknown key.
  write("typo.gcfg", config(":3", runAs) + "Lisen = :3\n");
  // Two that fail after steps that ask for process-wide changes: a debug region, the stack dump,
  // a publisher privilege, a sanitizer header, the bcrypt cost source.
  const std::string effects =
      "[Debug]\nLog = gitproc\nStacks = true\n[Authorization]\nPublishersCanAddUsers = true\n"
      "[Authentication]\nProvider = proxy\n[ProxyAuth]\nUsernameHeader = X-Reload-Username\n";
  write("as-root.gcfg", config(":4", "root") + effects);
  // A minimum score of 9 is outside the range 0 to 4, so this file loads and is refused during
  // resolution.
  write("late.gcfg", config(":5", runAs) + effects + "[Password]\nMinimumScore = 9\n");
  util::Context ctx;
  // The background repairs of a resolution log from their own threads.
  auto shared = std::make_shared<SharedLinesLogger>();
  auto reload = [&](Lines a) {
    a.insert(a.begin(), "vmq-server");
    config::Run next;
    next.SetLogger(shared);
    ReloadResult r = Reload(next, true, false, a, ctx);
    // Background work has to finish before the next step, since it logs and could still be running
    // when the process state is compared or the folder goes away.
    if (r.background) r.background->Wait();
    return r;
  };

  ReloadResult first = reload({"--config", "first.gcfg"});
  ASSERT_TRUE(first.installed) << first.load.error.Message()
                               << (first.resolved ? std::string() : first.resolved.error().Message());
  // Holding the pointer allows the checks below to ask for the very same object, not just for
  // equal settings.
  const std::shared_ptr<const Configuration> inForce = Config();
  ASSERT_NE(inForce, nullptr);
  EXPECT_EQ(inForce->HTTP.Listen, ":1");

  ReloadResult typo = reload({"--config", "typo.gcfg"});
  EXPECT_FALSE(typo.installed);
  EXPECT_EQ(typo.load.exitStatus, 1);
  EXPECT_TRUE(typo.load.error.Message().starts_with("Error: Couldn't read configuration file '" + path("typo.gcfg") +
                                                    "': can't store data at "))
      << typo.load.error.Message();

  ReloadResult badOption = reload({"--config", "second.gcfg", "-lisen=:2"});
  EXPECT_FALSE(badOption.installed);
  EXPECT_EQ(badOption.load.exitStatus, 2);
  EXPECT_EQ(badOption.load.error.Message(), "flag provided but not defined: -lisen");

  // Taken after the first configuration is installed, so it describes the state with a
  // configuration in force. The header name is the one the failing files ask for.
  const ProcessState before = ProcessState::Now({"X-Reload-Username"});
  ReloadResult unresolved = reload({"--config", "as-root.gcfg"});
  EXPECT_FALSE(unresolved.installed);
  // The load itself succeeds here and the refusal comes from the resolution, unlike the two
  // reloads before, which stopped while loading.
  EXPECT_TRUE(unresolved.load.loaded);
  ASSERT_FALSE(unresolved.resolved);
  EXPECT_EQ(unresolved.resolved.error().Message(),
            "The Applications.RunAs property cannot reference an administrative user.");

  EXPECT_EQ(Config(), inForce);
  EXPECT_EQ(Config()->HTTP.Listen, ":1");
  // Nor does it change what the server runs with, however late it fails.
  EXPECT_EQ(ProcessState::Now({"X-Reload-Username"}).Text(), before.Text());
  ReloadResult late = reload({"--config", "late.gcfg"});
  EXPECT_FALSE(late.installed);
  ASSERT_FALSE(late.resolved);
  EXPECT_EQ(late.resolved.error().Message(), "Password.MinimumScore must be between 0 and 4.");
  EXPECT_EQ(Config(), inForce);
  EXPECT_EQ(ProcessState::Now({"X-Reload-Username"}).Text(), before.Text());

  // After four refused attempts a good file still replaces the configuration in force.
  ReloadResult second = reload({"--config", "second.gcfg"});
  EXPECT_TRUE(second.installed);
  EXPECT_EQ(Config()->HTTP.Listen, ":2");
  // The configuration in force belongs to the whole process, so it is taken away again before the
  // temporary folder it names is gone.
  SetConfig(nullptr);
}

TEST_F(LoadTest, ConfigurationFromTheEnvironmentWithSecretsLocated) {
  write("a.gcfg", "[Server]\nAddress = https://a\n[SMTP]\nPassword = pw\n");
  write("b.gcfg", "[Server]\nAddress = https://b\n");
  // Mixes an absolute and a relative item: the first also gives the name of the migration file,
  // the second is resolved against the working directory.
  setenv("VELMORA_QUORBIT_CONFIG", (path("a.gcfg") + ",b.gcfg").c_str(), 1);
  args({});
  run.Load(true, false);
  EXPECT_EQ(run.request.sourceFiles, (Lines{path("a-migration.gcfg"), path("a.gcfg"), path("b.gcfg")}));
  EXPECT_EQ(cfg.Server.Address, "https://b");
  EXPECT_EQ(cfg.SMTP.Password.Location, "SMTP.Password");
  // No file sets the Postgres password, yet its location is recorded too: the pass covers settings
  // left at their defaults.
  EXPECT_EQ(cfg.Postgres.Password.Location, "Postgres.Password");
}

}  // namespace
}  // namespace vmq::config
