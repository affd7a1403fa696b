/*
 * Runs the migration against real files in a temporary directory and compares whole file texts,
 * modes, log lines and error messages with what is expected. The fixture writes a main file, loads
 * the migration file ahead of it into a record, and calls Migrate through writers that a test may
 * replace to fail, count or die. Loading again from the same directory plays the next start, so
 * several tests are chains in which the files left by one run are the input of the next. The kill
 * and concurrency tests fork children, and the parent judges them by exit status and by the files
 * they leave. The last two tests call the two writers directly, without a configuration.
 */
#include "config/resolution/migrate.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/schema/testing.h"
#include "test/files.h"
#include "util/log.h"
#include "util/temp_dir_for_test.h"

namespace vmq::config {
namespace {

// Expected texts are compared byte for byte, so wording changed in the writer must be changed here
// too. The header ends with ";" and a line end and no blank line, which is why the dated comments
// follow it directly in the expected files.
constexpr std::string_view kHeader =
    "\n"
    "; This is an automatically generated file and it should not be\n"
    "; modified. Use the command `vmqadmin configure --append-migration` to\n"
    "; move any settings declared here to your main configuration file.\n"
    ";\n"
    "; The Configuration Migration section in the Configuration Appendix\n"
    "; of the Admin Guide explains how to work with the migration file.\n"
    ";\n";
// Expected when no setting was migrated and the record was not loaded from a migration file with
// settings; in that other case the tests expect a different sentence about the migration file.
constexpr std::string_view kAlreadyLatest =
    "Already using the latest revision of Velmora Quorbit configuration. No settings migrated.";
constexpr std::string_view kMoveWarning =
    "Warning: Migrated settings should be moved to the main configuration file. Stop Velmora Quorbit and "
    "run \"vmqadmin configure -append-migration\" once to do that automatically.";

using test::ReadFile;
using test::WriteFile;

// stat follows symbolic links, so a link to a missing file counts as absent, as does a path that
// fails for another reason.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The mask drops the file type bits and keeps the permission bits with setuid, setgid and sticky,
// so the result can be compared with a plain 0600. If stat fails, the test is marked failed and
// the zeroed struct yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The dated comments with their time replaced by "TIME", after checking its RFC 3339 form.
std::string WithoutTimes(const std::string& text) {
  // The check lies in the match itself: a time in another form, say with fractions of a second, is
  // left in the text, and the caller's comparison with "; TIME: " then fails. Both Z and a numeric
  // offset are accepted because the zone depends on the machine.
  static const std::regex time(R"(; \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}): )");
  return std::regex_replace(text, time, "; TIME: ");
}

// An extractor that finds the given mail settings, counting its calls.
struct MailExtractor {
  bool found = true;
  int calls = 0;
  std::string lastContext;
  util::Result<bool> operator()(MigrationContext context, Configuration& into) {
    // Counted before found is looked at, so a lookup that finds nothing still counts as a call;
    // the tests use this to tell "asked and found nothing" from "never asked".
    calls++;
    lastContext = std::string(context);
    if (!found) return false;
    into.Server.EmailProvider = EmailProviderType::FromCanonical("SMTP");
    into.SMTP.Host = "smtp.example.com";
    into.SMTP.Port = PortNumber(587);
    into.SMTP.User = "mailer";
    into.SMTP.Password.SetValue("c2VhbGVk");
    return true;
  }
};

// A loaded installation: a main file and its migration file in a temporary directory, the
// record loaded from both the way the loading step does, and the logs captured.
class MigrateTest : public testing::Test {
 protected:
  void SetUp() override {
    main_ = dir_ / "server.gcfg";
    migration_ = dir_ / "server-migration.gcfg";
    // tmpfile has no name to clean up and keeps the captured log out of dir_. The log descriptor
    // is redirected for the whole process, so TearDown has to undo it.
    std_ = tmpfile();
    ASSERT_NE(std_, nullptr);
    util::SetLogFd(fileno(std_));
  }
  void TearDown() override {
    // Restored before the stream is closed; the other order would leave the log pointing at a
    // closed descriptor, whose number a later file could take over.
    util::SetLogFd(STDERR_FILENO);
    fclose(std_);
  }

  // A record loaded with its run's request and services, as the loading step leaves them.
  struct Loaded : Configuration {
    // Deriving from Configuration lets the record be passed straight to Migrate, while the request
    // and services that belong to the same run travel with it.
    Request request;
    Services services;
  };

  // Loads main text (and the migration file when present) into a fresh record.
  Loaded LoadMainText(const std::string& mainText) {
    // Replaces the main file at each call but leaves the migration file alone, so a second call in
    // a test acts as a restart on whatever migration file the first run left.
    WriteFile(main_, mainText);
    Loaded cfg{NewConfiguration(), {}, {}};
    cfg.request.sourceFiles = {migration_, main_};
    cfg.services.SetLogger(log_);
    if (Exists(migration_)) {
      auto read = cfg.LoadFromFile(migration_);
      EXPECT_TRUE(read) << read.error().Message();
      // An existing but empty migration file gives a count of 0 and so leaves migrated false. That
      // is the state after an append, and it makes the next start behave as if there were no
      // migration file.
      cfg.request.migrated = *read > 0;
    }
    auto read = cfg.LoadFromFile(main_);
    EXPECT_TRUE(read) << read.error().Message();
    return cfg;
  }

  // Migrate as the owner of cfg runs it, through the fixture's writers.
  util::Result<bool> Migrate(Loaded& cfg, const ContextExtractorFunc& extract) {
    // The namespace is needed because this method hides the function of the same name; an
    // unqualified call would look no further than the class.
    return config::Migrate(cfg, cfg.request, cfg.services, extract, writers_);
  }

  // Standard log messages without their date and time.
  std::vector<std::string> StandardLog() {
    std::string all;
    char buf[4096];
    // The stream and the log descriptor share one file offset. Rewinding and then reading to the
    // end puts it back at the end, so later messages are added after the earlier ones. The result
    // therefore covers everything since SetUp, not just the last run.
    rewind(std_);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, std_)) > 0) all.append(buf, n);
    // Cutting 20 characters from each line removes the date (10), a space, the time (8) and a
    // space. A line shorter than 20 characters would make substr throw.
    std::vector<std::string> out;
    std::istringstream in(all);
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(20));
    return out;
  }

  util::TempDirForTest dir_;
  std::string main_;
  std::string migration_;
  std::shared_ptr<LinesLogger> log_ = std::make_shared<LinesLogger>();
  MigrationWriters writers_;
  FILE* std_ = nullptr;
};

TEST_F(MigrateTest, UpToDateConfigurationMigratesNothing) {
  Loaded cfg = LoadMainText("[Server]\nEmailProvider = SMTP\n");
  MailExtractor extract;
  // std::function copies its target, so the extractor is passed by reference; without std::ref the
  // calls would be counted in a copy and the 0 checked below would prove nothing.
  auto r = Migrate(cfg, std::ref(extract));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(extract.calls, 0);
  EXPECT_EQ(log_->lines, std::vector<std::string>{std::string(kAlreadyLatest)});
  EXPECT_EQ(StandardLog(), std::vector<std::string>{});
  EXPECT_FALSE(Exists(migration_));
}

TEST_F(MigrateTest, MailRevisionThatFindsNothingOrIsDisabled) {
  // A provider of "none" still needs revision 1. Its start line is logged before the extractor is
  // asked, so the log shows the revision although nothing is found and no migration file is
  // written.
  Loaded cfg = LoadMainText("[Server]\nEmailProvider = none\n");
  MailExtractor extract;
  extract.found = false;
  ASSERT_TRUE(Migrate(cfg, std::ref(extract)));
  EXPECT_EQ(extract.calls, 1);
  EXPECT_EQ(extract.lastContext, "mail");
  EXPECT_EQ(StandardLog(), std::vector<std::string>{"Migrating configuration to revision 1"});
  EXPECT_EQ(log_->lines, std::vector<std::string>{std::string(kAlreadyLatest)});

  Loaded disabled = LoadMainText("[Server]\nDatabaseEmailSettings = yes\n");
  // The extractor would now find settings, so a call count that stays at 1 shows that the
  // DatabaseEmailSettings switch stops the revision before the lookup. The revision is still
  // announced first, which is why its start line appears twice in the accumulated log.
  extract.found = true;
  ASSERT_TRUE(Migrate(disabled, std::ref(extract)));
  EXPECT_EQ(extract.calls, 1);
  EXPECT_EQ(StandardLog(), (std::vector<std::string>{
                               "Migrating configuration to revision 1",
                               "Migrating configuration to revision 1",
                               "Email settings migration has been disabled via Server.DatabaseEmailSettings, skipping"}));
  EXPECT_FALSE(Exists(migration_));
}

TEST_F(MigrateTest, MailSettingsGoToTheMigrationFileAndTakeEffect) {
  Loaded cfg = LoadMainText("[Server]\nAddress = https://quorbit.example.com\n");
  MailExtractor extract;
  auto r = Migrate(cfg, std::ref(extract));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(*r);

  // The settings must take effect in the running record as well as reach the file, since this
  // start has already loaded its files. Address comes from the main file and must neither change
  // here nor appear in the migration file.
  EXPECT_EQ(cfg.Server.EmailProvider.Value(), "SMTP");
  EXPECT_EQ(cfg.SMTP.Host, "smtp.example.com");
  EXPECT_EQ(cfg.SMTP.Port.Value(), 587);
  EXPECT_EQ(cfg.SMTP.Password.String(), "c2VhbGVk");
  EXPECT_EQ(cfg.Server.Address, "https://quorbit.example.com");

  const std::string text = ReadFile(migration_);
  EXPECT_EQ(WithoutTimes(text),
            std::string(kHeader) +
                "; TIME: Mail settings migrated from the database. Passwords are encrypted.\n"
                "\n"
                "[Server]\n"
                "EmailProvider = \"SMTP\"\n"
                "\n"
                "[SMTP]\n"
                "Host = \"smtp.example.com\"\n"
                "Port = 587\n"
                "User = \"mailer\"\n"
                "Password = \"c2VhbGVk\"\n"
                "\n"
                "\n"
                "; End of the migration\n");
  EXPECT_EQ(ModeOf(migration_), 0600u);
  EXPECT_EQ(log_->lines, (std::vector<std::string>{
                             "Configuration migrated. Additional settings were written to: " + migration_,
                             std::string(kMoveWarning)}));
  EXPECT_EQ(StandardLog(), std::vector<std::string>{"Migrating configuration to revision 1"});

  // The next start reads the migration file first: nothing migrates again, nothing is rewritten.
  Loaded next = LoadMainText("[Server]\nAddress = https://quorbit.example.com\n");
  EXPECT_TRUE(next.request.migrated);
  EXPECT_EQ(next.SMTP.Host, "smtp.example.com");
  log_->lines.clear();
  r = Migrate(next, std::ref(extract));
  ASSERT_TRUE(r);
  EXPECT_EQ(extract.calls, 1);
  EXPECT_EQ(log_->lines,
            std::vector<std::string>{"Migration file is already in the latest revision. No new settings migrated."});
  // Compared with its times in place, unlike the first check: the stored comment must be the one
  // from the first run.
  EXPECT_EQ(ReadFile(migration_), text);
}

TEST_F(MigrateTest, SamlMetadataMovesToItsNewKeyAndEarlierCommentsStay) {
  Loaded first = LoadMainText("[Server]\nEmailProvider = none\n");
  MailExtractor extract;
  ASSERT_TRUE(Migrate(first, std::ref(extract)));

  // This main text leaves EmailProvider out, so the value in effect is the SMTP one from the
  // migration file. Revision 1 then passes its check and only revision 2 runs, giving one log line
  // for each revision over the two runs.
  Loaded cfg =
      LoadMainText("[Authentication]\nProvider = SAML\n[SAML]\nIdPMetaData = https://idp.example.com/md\n");
  ASSERT_TRUE(cfg.request.migrated);
  log_->lines.clear();
  ASSERT_TRUE(Migrate(cfg, std::ref(extract)));
  EXPECT_EQ(cfg.SAML.IdPMetaDataURL, "https://idp.example.com/md");
  // The old key keeps its value in the running record, while the migration file receives just the
  // new key.
  EXPECT_EQ(cfg.SAML.IdPMetaData, "https://idp.example.com/md");
  EXPECT_EQ(WithoutTimes(ReadFile(migration_)),
            std::string(kHeader) +
                "; TIME: Mail settings migrated from the database. Passwords are encrypted.\n"
                "; TIME: SAML metadata options migrated to new settings.\n"
                "\n"
                "[Server]\n"
                "EmailProvider = \"SMTP\"\n"
                "\n"
                "[SMTP]\n"
                "Host = \"smtp.example.com\"\n"
                "Port = 587\n"
                "User = \"mailer\"\n"
                "Password = \"c2VhbGVk\"\n"
                "\n"
                "[SAML]\n"
                "IdPMetaDataURL = \"https://idp.example.com/md\"\n"
                "\n"
                "\n"
                "; End of the migration\n");
  EXPECT_EQ(StandardLog(), (std::vector<std::string>{"Migrating configuration to revision 1",
                                                     "Migrating configuration to revision 2"}));
}

TEST(SamlMetadataTest, ChecksAndTargets) {
  const struct {
    std::string provider, metadata, url, path;
    bool needs;
    std::string wantURL, wantPath;
  } cases[] = {
      {"saml", "https://idp.example.com/md", "", "", true, "https://idp.example.com/md", ""},
      {"saml", "HTTP://idp.example.com:8080/md?x=1", "", "", true, "HTTP://idp.example.com:8080/md?x=1", ""},
      {"saml", "/etc/idp.xml", "", "", true, "", "/etc/idp.xml"},
      {"saml", "file:///etc/idp.xml", "", "", true, "", "file:///etc/idp.xml"},
      {"saml", "https://idp.example.com:port/md", "", "", true, "", "https://idp.example.com:port/md"},
      {"saml", "https://idp.example.com/%zz", "", "", true, "", "https://idp.example.com/%zz"},
      {"saml", "https://[::1]:8443/md", "", "", true, "https://[::1]:8443/md", ""},
      {"saml", "", "", "", false, "", ""},
      {"saml", "/etc/idp.xml", "https://other/md", "", false, "", ""},
      {"saml", "/etc/idp.xml", "", "/etc/other.xml", false, "", ""},
      {"password", "/etc/idp.xml", "", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.metadata + " " + c.url + " " + c.path);
    Configuration cfg;
    cfg.Authentication.Provider = AuthProvider::FromCanonical(c.provider);
    cfg.SAML.IdPMetaData = c.metadata;
    cfg.SAML.IdPMetaDataURL = c.url;
    cfg.SAML.IdPMetaDataPath = c.path;
    // Taken before the migration runs, because the migration fills one of the keys that this check
    // looks at.
    const Revision got = checkSamlMetadataSettings(cfg);
    EXPECT_EQ(got, c.needs ? needsMigrationConfigRevision : atSamlSettingsConfigRevision);
    // Rows that need nothing stop here, so their expected URL and path are placeholders that are
    // never compared.
    if (!c.needs) continue;
    Configuration migrated;
    // An extractor that finds nothing is enough: this revision works from the old key in the
    // effective configuration and owes nothing to the server's database.
    auto comment = migrateSamlMetadataSettings(cfg, migrated, noContextExtractor);
    ASSERT_TRUE(comment);
    EXPECT_EQ(WithoutTimes(*comment), "; TIME: SAML metadata options migrated to new settings.\n");
    EXPECT_EQ(cfg.SAML.IdPMetaDataURL, c.wantURL);
    EXPECT_EQ(cfg.SAML.IdPMetaDataPath, c.wantPath);
    EXPECT_EQ(cfg.SAML.IdPMetaData, c.metadata);
    EXPECT_EQ(migrated.SAML.IdPMetaDataURL, c.wantURL);
    EXPECT_EQ(migrated.SAML.IdPMetaDataPath, c.wantPath);
  }
}

TEST_F(MigrateTest, AppendMovesTheSettingsToTheMainFile) {
  const std::string mainText = "[Server]\nAddress = https://quorbit.example.com\n";
  Loaded cfg = LoadMainText(mainText);
  cfg.request.appendMigration = true;
  MailExtractor extract;
  auto r = Migrate(cfg, std::ref(extract));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(*r);
  // The migrated mail settings are in effect in the running configuration too.
  EXPECT_EQ(cfg.Server.EmailProvider.Value(), "SMTP");
  EXPECT_EQ(cfg.SMTP.Host, "smtp.example.com");
  // The main file keeps its own text as an untouched prefix. The moved part has its own
  // introductory comment in place of the generated-file header, and no end line, but the dated
  // comment moves along with the settings.
  EXPECT_EQ(WithoutTimes(ReadFile(main_)),
            mainText +
                "\n"
                "; Migrated settings section. Feel free to reorganize them.\n"
                "; TIME: Mail settings migrated from the database. Passwords are encrypted.\n"
                "\n"
                "[Server]\n"
                "EmailProvider = \"SMTP\"\n"
                "\n"
                "[SMTP]\n"
                "Host = \"smtp.example.com\"\n"
                "Port = 587\n"
                "User = \"mailer\"\n"
                "Password = \"c2VhbGVk\"\n"
                "\n");
  // No migration file existed before this run, so the append creates an empty one with mode 0600
  // rather than leaving the path absent.
  ASSERT_TRUE(Exists(migration_));
  EXPECT_EQ(ReadFile(migration_), "");
  EXPECT_EQ(ModeOf(migration_), 0600u);
  EXPECT_EQ(log_->lines,
            (std::vector<std::string>{"Migrated settings have been moved to the main configuration file at '" +
                                          main_ + "'.",
                                      "Keeping an empty migration file for future use at: " + migration_}));

  // The main file now holds the settings: the next start migrates nothing.
  Loaded next = LoadMainText(ReadFile(main_));
  EXPECT_FALSE(next.request.migrated);
  log_->lines.clear();
  r = Migrate(next, std::ref(extract));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(log_->lines, std::vector<std::string>{std::string(kAlreadyLatest)});
}

// The failures run one after another on the same record and files, so each step also relies on the
// one before having changed nothing. The request fields altered for one case are set back before
// the next.
TEST_F(MigrateTest, FailuresLeaveTheFilesAsTheyWere) {
  const std::string mainText = "[Server]\nEmailProvider = none\n";
  Loaded cfg = LoadMainText(mainText);
  MailExtractor extract;
  int writes = 0;
  // Counts instead of writing; the total of 0 at the end shows that no failing run got as far as
  // the migration file.
  writers_.migrationFileWriter = [&](logger::Logger&, const std::string&, std::string_view) { writes++; };

  cfg.request.sourceFiles = {migration_};
  auto r = Migrate(cfg, std::ref(extract));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "path to migration file missing");

  cfg.request.sourceFiles = {migration_, main_};
  // With this flag set, Migrate reads the migration file itself to keep its earlier content. The
  // file does not exist here, so the run must stop with the read error and not carry on as if the
  // file were empty.
  cfg.request.migrated = true;  // the migration file is said to matter but cannot be read
  r = Migrate(cfg, std::ref(extract));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "stat " + migration_ + ": no such file or directory");
  cfg.request.migrated = false;

  auto failing = [](MigrationContext, Configuration&) -> util::Result<bool> {
    return util::Fail("database is locked");
  };
  r = Migrate(cfg, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "database is locked");
  // A failed extraction must leave the running record alone, so the provider is still the "none"
  // that was loaded.
  EXPECT_EQ(cfg.Server.EmailProvider.Value(), "none");

  cfg.request.appendMigration = true;
  // The append comes before the migration file is emptied, and its failure ends the run. In the
  // other order a failed append would lose settings that existed only in the migration file.
  writers_.mainConfigAppender = [](const std::string&, std::string_view) -> util::Status {
    return util::Fail("short write");
  };
  r = Migrate(cfg, std::ref(extract));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "short write");
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(ReadFile(main_), mainText);
  EXPECT_FALSE(Exists(migration_));
  EXPECT_EQ(log_->lines, std::vector<std::string>{});
}

// A run killed at a point of the move (here: the process ends inside one of the replaceable
// writers) leaves files from which the next run completes the move exactly once.
class AppendKillTest : public MigrateTest {
 protected:
  // Runs an append in a child that dies where `die` says; the parent's state is untouched.
  void AppendInChildDyingIn(const std::string& die) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on its normal paths, so it does not run the fixture's
    // cleanup, which would remove the directory the parent still uses, nor flush stream buffers
    // copied from the parent.
    if (pid == 0) {
      // Generic in its arguments so that it fits the appender's signature; the Status return type
      // is there for the conversion and no value is ever returned.
      auto dead = [](auto&&...) -> util::Status { _exit(0); };
      if (die == "appender") writers_.mainConfigAppender = dead;
      if (die == "writer") {
        writers_.migrationFileWriter = [](logger::Logger&, const std::string&, std::string_view) { _exit(0); };
      }
      Loaded cfg = LoadMainText(ReadFile(main_));
      cfg.request.appendMigration = true;
      (void)Migrate(cfg, noContextExtractor);
      // Reached when Migrate returned without entering the deadly writer. The parent accepts only
      // status 0, so a kill point that was never hit fails the test instead of passing unnoticed.
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The name is built from the main file's own: a dot, "server.gcfg", then ".append-migration". It
  // has to be changed here if main_ is renamed in SetUp.
  std::string Journal() const { return dir_ / ".server.gcfg.append-migration"; }
  // Counts the occurrences of text in the main file.
  int CountInMain(const std::string& text) {
    const std::string all = ReadFile(main_);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
  }
  void AppendAgain() {
    // Loads the files as the earlier run left them, just as a restarted program would. The
    // extractor finds nothing, so the settings to move can come only from the migration file.
    Loaded cfg = LoadMainText(ReadFile(main_));
    cfg.request.appendMigration = true;
    log_->lines.clear();
    auto r = Migrate(cfg, noContextExtractor);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(*r);
  }

  const std::string mainText_ = "[Server]\nAddress = https://quorbit.example.com\n";
  // RVersion is deliberately written without quotes. The move writes canonical text, so the quoted
  // form that the tests count in the main file can only have come from an append.
  const std::string migrationText_ = "[Server]\nRVersion = /opt/R/4.4\n[HTTP]\nListen = \":4000\"\n";
};

TEST_F(AppendKillTest, KilledBeforeTheMainFileIsReplaced) {
  WriteFile(migration_, migrationText_);
  WriteFile(main_, mainText_);
  AppendInChildDyingIn("appender");
  EXPECT_EQ(ReadFile(main_), mainText_);
  EXPECT_EQ(ReadFile(migration_), migrationText_);
  // The journal is on disk before the main file is touched. Finding it beside an unchanged main
  // file, the next run must still append, and it removes the journal once the move is complete.
  EXPECT_TRUE(Exists(Journal()));

  AppendAgain();
  EXPECT_EQ(CountInMain("RVersion = \"/opt/R/4.4\""), 1);
  EXPECT_EQ(CountInMain("; Migrated settings section."), 1);
  EXPECT_EQ(ReadFile(migration_), "");
  EXPECT_FALSE(Exists(Journal()));
}

TEST_F(AppendKillTest, KilledAfterTheMainFileIsReplaced) {
  WriteFile(migration_, migrationText_);
  WriteFile(main_, mainText_);
  AppendInChildDyingIn("writer");
  const std::string moved = ReadFile(main_);
  EXPECT_EQ(moved, mainText_ +
                       "\n; Migrated settings section. Feel free to reorganize them.\n"
                       "[Server]\nRVersion = \"/opt/R/4.4\"\n\n[HTTP]\nListen = \":4000\"\n\n");
  // At this point both files hold the settings. Without the journal, the next run could not tell
  // this state from a move that never began and would append them again.
  EXPECT_EQ(ReadFile(migration_), migrationText_);
  EXPECT_TRUE(Exists(Journal()));

  // The next run only empties the migration file: the settings are in the main file once.
  AppendAgain();
  EXPECT_EQ(ReadFile(main_), moved);
  EXPECT_EQ(ReadFile(migration_), "");
  EXPECT_FALSE(Exists(Journal()));
  EXPECT_EQ(log_->lines,
            (std::vector<std::string>{"Migrated settings have been moved to the main configuration file at '" + main_ + "'.",
                                      "Keeping an empty migration file for future use at: " + migration_}));
  Loaded next = LoadMainText(ReadFile(main_));
  EXPECT_FALSE(next.request.migrated);
  // The list is compared whole, so a second entry left by a repeated append would fail here.
  EXPECT_EQ(next.Server.RVersions, std::vector<std::string>{"/opt/R/4.4"});
}

// A journal left by a finished move never empties a migration file that holds new settings.
TEST_F(AppendKillTest, AnOldJournalLeavesNewSettingsAlone) {
  WriteFile(migration_, migrationText_);
  WriteFile(main_, mainText_);
  AppendInChildDyingIn("writer");
  // The migration file now differs from the one the journal was made for. The run has to append
  // the new value before emptying the file; taking the journal as proof of a finished move would
  // lose 4.5.
  WriteFile(migration_, "[Server]\nRVersion = /opt/R/4.5\n");

  AppendAgain();
  EXPECT_EQ(CountInMain("RVersion = \"/opt/R/4.4\""), 1);
  EXPECT_EQ(CountInMain("Listen = \":4000\""), 1);
  EXPECT_EQ(CountInMain("RVersion = \"/opt/R/4.5\""), 1);
  EXPECT_EQ(ReadFile(migration_), "");
  EXPECT_FALSE(Exists(Journal()));
}

// A run that loaded the files before another run moved the settings finds, once it holds the
// lock, nothing left to move.
TEST_F(AppendKillTest, ARunThatLoadedBeforeAnotherMovedAppendsNothing) {
  WriteFile(migration_, migrationText_);
  Loaded stale = LoadMainText(mainText_);
  ASSERT_TRUE(stale.request.migrated);
  stale.request.appendMigration = true;
  // This second record loads, moves the settings and finishes while stale still holds the old ones
  // with migrated set. The result of the stale run must therefore come from the files read under
  // the lock, not from its own record.
  AppendAgain();
  const std::string moved = ReadFile(main_);

  log_->lines.clear();
  auto r = Migrate(stale, noContextExtractor);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(log_->lines, std::vector<std::string>{std::string(kAlreadyLatest)});
  EXPECT_EQ(ReadFile(main_), moved);
}

// A run that starts while another is between replacing the main file and emptying the
// migration file waits for it, and then finds nothing left to move.
TEST_F(AppendKillTest, ARunThatStartsDuringAMoveWaitsForIt) {
  WriteFile(migration_, migrationText_);
  WriteFile(main_, mainText_);
  // One pipe tells the parent that the main file has been replaced, the other holds the first
  // child back until the parent lets it go on. This keeps the gap between the two writes open for
  // as long as the test needs.
  int replaced[2], resume[2];
  ASSERT_EQ(pipe(replaced), 0);
  ASSERT_EQ(pipe(resume), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    writers_.migrationFileWriter = [&](logger::Logger& log, const std::string& name, std::string_view content) {
      char c = 'r';
      // The child blocks here inside Migrate, still holding the lock, and then does the real write
      // so that the move ends normally. Status 3 marks a pipe failure, apart from 2 for a failed
      // or empty migration.
      if (write(replaced[1], &c, 1) != 1 || read(resume[0], &c, 1) != 1) _exit(3);
      writeMigrationFile(log, name, content);
    };
    Loaded cfg = LoadMainText(ReadFile(main_));
    cfg.request.appendMigration = true;
    auto r = Migrate(cfg, noContextExtractor);
    _exit(r && *r ? 0 : 2);
  }
  char c = 0;
  ASSERT_EQ(read(replaced[0], &c, 1), 1) << "the first run never replaced the main file";
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    Loaded cfg = LoadMainText(ReadFile(main_));
    cfg.request.appendMigration = true;
    auto r = Migrate(cfg, noContextExtractor);
    // Status 0 means nothing was left to move, 1 that the settings were appended a second time,
    // and 2 that the run failed, so the status in a failure message tells which it was.
    _exit(!r ? 2 : *r ? 1 : 0);
  }
  usleep(100 * 1000);  // the second run is at its lock by now, or would be done without one
  ASSERT_EQ(write(resume[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second run moved again: " << status;
  EXPECT_EQ(CountInMain("; Migrated settings section."), 1);
  EXPECT_EQ(ReadFile(migration_), "");
  EXPECT_FALSE(Exists(Journal()));
}

TEST(MigrationFileTest, WriterReplacesWholeFilesAndReportsFailures) {
  util::TempDirForTest dir;
  LinesLogger log;
  const std::string path = dir / "a-migration.gcfg";
  // Starts with other content and a wider mode, to show that neither survives: the text is
  // replaced and the mode becomes 0600.
  WriteFile(path, "old text\n");
  ::chmod(path.c_str(), 0644);
  writeMigrationFile(log, path, "[Server]\nAddress = x\n");
  // The content ends with its own line end and the writer adds one more, which gives the blank
  // line before the end line. Empty content skips this frame altogether and leaves a file of 0
  // bytes.
  EXPECT_EQ(ReadFile(path), std::string(kHeader) + "[Server]\nAddress = x\n\n; End of the migration\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  writeMigrationFile(log, path, "");
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Configuration migrated. Additional settings were written to: " + path,
                                                 std::string(kMoveWarning),
                                                 "Keeping an empty migration file for future use at: " + path}));
  // Only the file itself is in the directory: no temporary file is left behind.
  int entries = 0;
  // Counted here, before the later cases add their own files to the same directory.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) entries++;
  EXPECT_EQ(entries, 1);

  log.lines.clear();
  const std::string missing = dir / "none/a-migration.gcfg";
  // The writer returns nothing, so the log is its one report of failure: first the cause, then
  // advice naming the path.
  writeMigrationFile(log, missing, "[Server]\nAddress = x\n");
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "Failed to generate migration config file: open " + missing + ": no such file or directory",
                "Warning: Migrated configuration is not on disk. Adjust the permissions on disk to allow writing to '" +
                    missing + "'. Alternatively, use the option \"-migration-config\" to specify a different path."}));

  // A symbolic link is followed: the file it names is replaced, the link stays.
  const std::string target = dir / "real.gcfg";
  const std::string link = dir / "link-migration.gcfg";
  WriteFile(target, "");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  writeMigrationFile(log, link, "[Server]\nAddress = y\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), std::string(kHeader) + "[Server]\nAddress = y\n\n; End of the migration\n");

  // A migration file that is a device or a FIFO (-migration-config /dev/zero) is never replaced.
  log.lines.clear();
  const std::string fifo = dir / "fifo-migration.gcfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writeMigrationFile(log, fifo, "");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "Failed to generate migration config file: write " + fifo + ": not a regular file");
  struct stat st {};
  // lstat looks at the path itself without following links, so this shows that the FIFO is still
  // in place under its own name.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(MainConfigAppenderTest, AppendsOrLeavesTheFileAsItWas) {
  util::TempDirForTest dir;
  const std::string path = dir / "server.gcfg";
  WriteFile(path, "[Server]\n");
  ::chmod(path.c_str(), 0640);
  // The content follows the old text with nothing between them; a caller that wants a blank line
  // has to put it in the content. The 0640 mode is kept, unlike in the migration file writer,
  // because the file belongs to the administrator.
  ASSERT_TRUE(appendMainConfig(path, "Address = x\n"));
  EXPECT_EQ(ReadFile(path), "[Server]\nAddress = x\n");
  EXPECT_EQ(ModeOf(path), 0640u);

  const std::string created = dir / "new.gcfg";
  ASSERT_TRUE(appendMainConfig(created, "[HTTP]\n"));
  EXPECT_EQ(ReadFile(created), "[HTTP]\n");
  EXPECT_EQ(ModeOf(created) & 0077, 0u);

  // A main file the loading step would refuse is never written.
  auto tooLarge = appendMainConfig(path, std::string(kMaxConfigFileSize, 'x'));
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().Message(), "append " + path + ": the file would be larger than 67108864 bytes");
  EXPECT_EQ(ReadFile(path), "[Server]\nAddress = x\n");

  auto r = appendMainConfig(dir / "none/server.gcfg", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open " + (dir / "none/server.gcfg") + ": no such file or directory");

  // A write that stops part way (here at a file size limit) is cut back off the file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    // The file holds 21 bytes and 100 are to be added, 121 in total, so writing stops at 30. With
    // SIGXFSZ ignored, the write returns an error instead of the signal ending the process.
    // Statuses 10, 11 and 12 stand for a limit that could not be set, an append that succeeded,
    // and a wrong message.
    lim.rlim_cur = lim.rlim_max = 30;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
    auto st = appendMainConfig(path, std::string(100, 'x'));
    if (st) ::_exit(11);
    ::_exit(st.error().Message() == "write " + path + ": file too large" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path), "[Server]\nAddress = x\n");
}

}  // namespace
}  // namespace vmq::config
