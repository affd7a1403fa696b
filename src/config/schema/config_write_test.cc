/*
 * Checks the configuration writer in three ways: against exact lines and whole texts, by reading
 * its output back, and by replacing real files on disk. A typical case takes a NewConfiguration
 * record, changes some keys through Set or directly in the struct, and compares what
 * WriteCanonical returns. The round-trip case fills records at random by walking Schema(), so it
 * follows the schema's own keys instead of a list kept here. Defaults depend on environment
 * variables and on project::Init, which are process-wide, so cases that care about them fix the
 * environment before they write.
 */
#include "config/schema/config_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "config/schema/audit_log_types.h"
#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/saml_types.h"
#include "config/schema/services.h"
#include "config/schema/setting_writer.h"
#include "config/schema/settings_defaults.h"
#include "config/schema/testing.h"
#include "config/schema/uri_id_type.h"
#include "project/project.h"
#include "test/files.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {
namespace {

using namespace std::chrono_literals;

// The booleans are positional: modified, internal, document. Leaving out sections selects the
// whole configuration, while {""} is a different request that lists only headers.
WriterOptions Opts(bool modified, bool internal, bool document, std::vector<std::string> sections = {}) {
  WriterOptions o;
  o.ModifiedSettings = modified;
  o.InternalSettings = internal;
  o.DocumentSettings = document;
  o.Sections = std::move(sections);
  return o;
}

// Internal keys are included because this text is used for round trips: a changed internal key
// that was not printed would be lost on reading back. With modified set, a record holding nothing
// but defaults gives an empty string.
const WriterOptions kCanonical = Opts(true, true, false);

// getline drops the line feed and yields no extra element after the last one, so "a\n\n" gives "a"
// and "". A carriage return inside a value stays in its line, which the "a\rb" case of
// PrintedLines relies on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of one printed section, without its header and trailing empty line.
std::vector<std::string> SectionLines(const std::string& text, const std::string& header) {
  // A section that was not printed gives an empty vector, so callers that index the result depend
  // on the section being there.
  std::vector<std::string> all = Lines(text), out;
  bool in = false;
  for (const std::string& l : all) {
    // The header is compared whole, so "[Scheduler]" does not also collect the lines of [Scheduler
    // "vivra"]. A value cannot pass for a header: its line begins with the key, and line feeds
    // inside it are printed escaped.
    if (!l.empty() && l.front() == '[') {
      in = l == header;
      continue;
    }
    // Empty lines are skipped, so an index into the result counts printed key lines only.
    if (in && !l.empty()) out.push_back(l);
  }
  return out;
}

// Compares whole lines, which is what tells a set key from a default: "Dir = ..." does not match
// "; Dir = ...". It does not say which section the line came from; use SectionLines where that
// matters.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

// Goes through the text form of the setting, so a list key set twice gains two entries. A failed
// ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
void Set(Configuration& cfg, std::string_view section, std::string_view sub, std::string_view key,
         std::string_view text) {
  auto st = SetSetting(cfg, section, sub, key, text);
  ASSERT_TRUE(st) << st.error().Message();
}

// cfg_ is a member initializer, so it is built before SetUp calls project::Init. A test that needs
// the record built under a particular environment makes its own inside the body.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { project::Init(); }
  Configuration cfg_ = NewConfiguration();
};

// Two spans keep a smaller unit than the general pattern would give: exactly 24h stays "24h"
// although 25h is "1d1h" and 48h is "2d", and 60s stays "60s" although -60s is "-1m". In the
// largest case 41666 days are 999984 hours, which leaves 15h.
TEST(DurationToConfigStringTest, Forms) {
  struct Case {
    std::chrono::nanoseconds span;
    std::string text;
  } cases[] = {
      {0s, "0"},
      {24h, "24h"},
      {25h, "1d1h"},
      {36h, "1d12h"},
      {168h, "7d"},
      {720h, "30d"},
      {90min, "1h30m"},
      {15min, "15m"},
      {60s, "60s"},
      {45s, "45s"},
      {1500ms, "1.5s"},
      {24h + 30min, "1d30m"},
      {48h, "2d"},
      {24h + 1ns, "1d1ns"},
      {1h + 1min, "1h1m"},
      {10min, "10m"},
      {1500us, "1.5ms"},
      {-1h, "-1h"},
      {-60s, "-1m"},
      {999999h, "41666d15h"},
  };
  // Each text is also parsed again, so a form that looks right but stands for another span fails:
  // "1.5s" has to come back as 1500ms.
  for (const Case& c : cases) {
    EXPECT_EQ(DurationToConfigString(Duration(c.span)), c.text) << c.span.count() << "ns";
    Duration back;
    ASSERT_TRUE(back.UnmarshalText(c.text)) << c.text;
    EXPECT_EQ(back.Value(), c.span) << c.text;
  }
}

// The result has one piece more than there are commas, so an empty text gives one empty piece, not
// none. Only spaces are trimmed; the tab in "\tb" stays.
TEST(SplitOptionsTest, CutsAtCommasAndTrimsSpaces) {
  EXPECT_EQ(splitOptions(""), std::vector<std::string>{""});
  EXPECT_EQ(splitOptions(" modified , document "), (std::vector<std::string>{"modified", "document"}));
  EXPECT_EQ(splitOptions("a,,\tb"), (std::vector<std::string>{"a", "", "\tb"}));
  EXPECT_EQ(splitOptions("a,"), (std::vector<std::string>{"a", ""}));
}

// Repeated options add up in the bound vector instead of replacing it. An option given without a
// value arrives as "true" and becomes one empty name, which WriterOptions::Sections takes as the
// request for headers only.
TEST(SectionFlagsTest, SetAppendsPiecesAndBareOptionListsHeaders) {
  std::vector<std::string> bound;
  sectionFlags f(&bound);
  EXPECT_TRUE(sectionFlags::IsBoolFlag());
  ASSERT_TRUE(f.Set("Server, HTTP"));
  ASSERT_TRUE(f.Set("LDAP"));
  EXPECT_EQ(bound, (std::vector<std::string>{"Server", "HTTP", "LDAP"}));
  EXPECT_EQ(f.Get(), bound);
  EXPECT_EQ(f.String(), "Server HTTP LDAP");

  sectionFlags bare;
  ASSERT_TRUE(bare.Set("true"));
  EXPECT_EQ(bare.Get(), std::vector<std::string>{""});
}

TEST_F(WriterTest, PrintedLines) {
  // Brace references are printed resolved, environment references as written: with DataDir set to
  // /srv/data the database folder shows as "/srv/data/db", while TempDir shows as "$TMPDIR"
  // whatever the variable holds.
  struct Case {
    std::string section, sub, key, value;  // empty key: the record as built
    WriterOptions options;
    std::string line;
  } cases[] = {
      {"", "", "", "", Opts(false, false, false), "; DataDir = \"/var/lib/velmora-quorbit\""},
      {"", "", "", "", Opts(false, false, true),
       "; DataDir = \"/var/lib/velmora-quorbit\" # The directory where Velmora Quorbit will store its variable data."},
      {"HTTP", "", "Listen", ":3939", Opts(false, false, false), "Listen = \":3939\""},
      {"Authentication", "", "Lifetime", "12h", Opts(false, false, false), "Lifetime = 12h"},
      {"", "", "", "", Opts(false, false, false), "; CompilationConcurrency = 0"},
      {"", "", "", "", Opts(false, false, false), "; RVersion = \"\""},
      {"Server", "", "DataDir", "/srv/data", Opts(false, false, false), "; Dir = \"/srv/data/db\""},
      {"", "", "", "", Opts(false, false, false), "; TempDir = \"$TMPDIR\""},
      {"", "", "", "", Opts(false, false, false), "; ServerName = \"Velmora Quorbit vX.Y.Z-NNNN\""},
      // Zero values differ from a default that is not zero: they are printed, and read back.
      {"Client", "", "ReconnectTimeout", "0", Opts(true, false, false), "ReconnectTimeout = 0"},
      {"Server", "", "EmailSubjectPrefix", "say \"hi\" \\ \t\n; # é", Opts(true, false, false),
       "EmailSubjectPrefix = \"say \\\"hi\\\" \\\\ \\t\\n; # é\""},
      // A bool whose default is true, set to false, differs from its default.
      {"Server", "", "JumpStartEnabled", "false", Opts(true, false, false), "JumpStartEnabled = false"},
      // Only the SQLite provider's default takes the driver name as itself.
      {"Server", "", "EmailSubjectPrefix", "sqlite3", Opts(true, false, false), "EmailSubjectPrefix = \"sqlite3\""},
      // Control characters other than line feed and tab stay as they are: the reader takes them.
      {"Server", "", "EmailSubjectPrefix", "a\rb\x01", Opts(true, false, false), "EmailSubjectPrefix = \"a\rb\x01\""},
      {"", "", "", "", Opts(false, true, true),
       "; PreloadApps = true # (internal) Specifies if Velmora Quorbit should load (warm) applications at startup."},
      {"Server", "", "AppDir", "/srv/app", Opts(true, true, false), "AppDir = \"/srv/app\""},
      {"Scheduler", "", "LoadFactor", "0.25", Opts(true, false, false), "LoadFactor = 0.25"},
      {"HTTPS", "", "MinimumTLS", "1.3", Opts(true, false, false), "MinimumTLS = \"1.3\""},
  };
  // A fresh record for each case keeps one case's value from changing the defaults another one
  // prints, as DataDir would.
  for (const Case& c : cases) {
    Configuration cfg = NewConfiguration();
    if (!c.key.empty()) Set(cfg, c.section, c.sub, c.key, c.value);
    std::string text = WriteCanonical(cfg, c.options);
    EXPECT_TRUE(HasLine(text, c.line)) << c.line << "\nin:\n" << text;
  }
}

// A list prints one line per entry, in the order the entries were set. With documentation on, the
// later entry says "Same as above" instead of repeating the text. In the full listing the second
// region is at index 2, not 1, because the unmodified lines are printed too. Without
// InternalSettings the section is left out, even though it holds values.
TEST_F(WriterTest, DebugLogPrintsOneLinePerRegion) {
  Set(cfg_, "Debug", "", "Log", "config");
  Set(cfg_, "Debug", "", "Log", "ldap");
  EXPECT_EQ(SectionLines(WriteCanonical(cfg_, kCanonical), "[Debug]"),
            (std::vector<std::string>{"Log = \"config\"", "Log = \"ldap\""}));
  EXPECT_EQ(SectionLines(WriteCanonical(cfg_, Opts(false, true, true)), "[Debug]")[2],
            "Log = \"ldap\" # Same as above");
  EXPECT_TRUE(SectionLines(WriteCanonical(cfg_, Opts(true, false, false)), "[Debug]").empty());
}

TEST_F(WriterTest, ModifiedLeavesOutDefaultsAndEmptySections) {
  EXPECT_EQ(WriteCanonical(cfg_, kCanonical), "");
  cfg_.Server.TempDir = "/tmp";  // the expansion of $TMPDIR when it is unset
  Set(cfg_, "HTTP", "", "Listen", ":3939");
  Set(cfg_, "Authentication", "", "Lifetime", "12h");
  // The variable has to be cleared before the write, because /tmp counts as the default only while
  // TMPDIR is unset. With TMPDIR=/scratch the same value would be printed as TempDir = "/tmp", as
  // the next test shows.
  ScopedEnv tmp("TMPDIR", nullptr);
  EXPECT_EQ(WriteCanonical(cfg_, kCanonical), "[HTTP]\nListen = \":3939\"\n\n[Authentication]\nLifetime = 12h\n\n");
}

// The record holds the resolved values (working directory, environment, processor count), yet the
// writer must recognise them as defaults and print the portable form. Otherwise a generated file
// would tie itself to the machine it was written on.
TEST_F(WriterTest, DefaultsThatDependOnTheMachine) {
  // Both variables are set before the record is built, so that building and writing see the same
  // environment.
  ScopedEnv tmp("TMPDIR", "/scratch");
  ScopedEnv node("VELMORA_QUORBIT_NODE_NAME", "node-7");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  Configuration cfg = NewConfiguration();
  cfg.Server.ServerName = project::ServerFullDisplayName;
  // The default is "./mnt", so the absolute path under the current folder has to count as
  // unchanged. It is built from getcwd because the test may be started from any folder.
  cfg.Mount.BaseDir = std::string(cwd) + "/mnt";
  cfg.Server.CompilationConcurrency = determineCompilationConcurrency().concurrency;
  std::string text = WriteCanonical(cfg, Opts(false, true, false));
  for (const char* line : {"; TempDir = \"$TMPDIR\"", "; NodeName = \"$VELMORA_QUORBIT_NODE_NAME\"",
                           "; ServerName = \"Velmora Quorbit vX.Y.Z-NNNN\"", "; BaseDir = \"./mnt\"",
                           "; CompilationConcurrency = 0", "; Dir = \"/var/lib/velmora-quorbit/db\""}) {
    EXPECT_TRUE(HasLine(text, line)) << line;
  }
  EXPECT_EQ(WriteCanonical(cfg, kCanonical), "");

  // Under TMPDIR=/scratch the value /tmp is no longer the default, and "other" is not node-7, so
  // both must now appear as set.
  cfg.Server.TempDir = "/tmp";
  cfg.Server.NodeName = "other";
  std::string changed = WriteCanonical(cfg, kCanonical);
  EXPECT_TRUE(HasLine(changed, "TempDir = \"/tmp\"")) << changed;
  EXPECT_TRUE(HasLine(changed, "NodeName = \"other\"")) << changed;
}

TEST_F(WriterTest, BraceDefaultsFollowTheKeyTheyName) {
  Set(cfg_, "Server", "", "DataDir", "/srv/data");
  // Assigned, but equal to what the brace default yields for DataDir=/srv/data, so it still prints
  // as a comment: what counts is the value, not whether somebody set it.
  cfg_.Database.Dir = "/srv/data/db";
  cfg_.SQLite.Dir = "/elsewhere";
  std::string text = WriteCanonical(cfg_, Opts(false, false, false));
  EXPECT_EQ(SectionLines(text, "[Database]")[1], "; Dir = \"/srv/data/db\"");
  EXPECT_EQ(SectionLines(text, "[SQLite]")[0], "Dir = \"/elsewhere\"");
  // The referenced section need not be selected.
  EXPECT_EQ(WriteCanonical(cfg_, Opts(true, false, false, {"SQLite"})), "[SQLite]\nDir = \"/elsewhere\"\n\n");
}

// The span holds the SQLite section alone, so its Dir default names a Database key that has not
// been passed yet. EXPECT_EXIT runs the writer in a child process, so that the exit with code 1
// does not end the test program.
TEST(WriterDeathTest, BraceDefaultDeclaredBeforeItsKey) {
  const std::vector<SectionInfo>& schema = Schema();
  auto sqlite = std::find_if(schema.begin(), schema.end(), [](const SectionInfo& s) { return s.name == "SQLite"; });
  ASSERT_NE(sqlite, schema.end());
  Configuration cfg = NewConfiguration();
  EXPECT_EXIT(writeConfigText(cfg, std::span(&*sqlite, 1), WriterOptions{}, defaultSettingWriter{}),
              ::testing::ExitedWithCode(1), "\\{SQLite.Dir\\} depends on \\{Database.Dir\\} but it's declared before it");
}

// The same fault from the non-stopping form: an error, and the process goes on.
TEST_F(WriterTest, BraceDefaultDeclaredBeforeItsKeyIsReturned) {
  const std::vector<SectionInfo>& schema = Schema();
  auto sqlite = std::find_if(schema.begin(), schema.end(), [](const SectionInfo& s) { return s.name == "SQLite"; });
  ASSERT_NE(sqlite, schema.end());
  auto text = tryWriteConfigText(cfg_, std::span(&*sqlite, 1), WriterOptions{}, defaultSettingWriter{});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "{SQLite.Dir} depends on {Database.Dir} but it's declared before it");

  // With the complete schema the order is right, and both forms must agree on the text.
  auto whole = TryWriteCanonical(cfg_, WriterOptions{});
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(*whole, WriteCanonical(cfg_, WriterOptions{}));
}

// Reading adds entries to a list, so for a list with a non-empty default the text begins with the
// bare key, which clears it. Without that line, SECRET_A and SECRET_B would join the default
// entries when read into a new record. A list emptied on purpose prints the bare key and nothing
// after it.
TEST_F(WriterTest, ListsWhoseDefaultIsNotEmptyBeginWithABareKey) {
  std::string full = WriteCanonical(cfg_, Opts(false, false, true));
  std::vector<std::string> protocols = SectionLines(full, "[Applications]");
  // The bare key carries the documentation, so the search has to stop at the first match; at[1]
  // and at[2] are the default entries that follow it.
  auto at = std::find_if(protocols.begin(), protocols.end(),
                         [](const std::string& l) { return l.starts_with("; DisabledProtocol"); });
  ASSERT_NE(at, protocols.end());
  EXPECT_TRUE(at[0].starts_with("; DisabledProtocol # ")) << at[0];
  EXPECT_EQ(at[1], "; DisabledProtocol = \"xdr-streaming\" # Same as above");
  EXPECT_EQ(at[2], "; DisabledProtocol = \"xdr-polling\" # Same as above");

  cfg_.Applications.ProhibitedEnvironments = {"SECRET_A", "SECRET_B"};
  cfg_.Python.ProhibitedPackages.clear();
  std::string text = WriteCanonical(cfg_, kCanonical);
  EXPECT_EQ(text,
            "[Applications]\nProhibitedEnvironment\nProhibitedEnvironment = \"SECRET_A\"\n"
            "ProhibitedEnvironment = \"SECRET_B\"\n\n[Python]\nProhibitedPackage\n\n");
  // This record starts with the default entries, so equality below also proves that the bare keys
  // cleared them.
  Configuration back = NewConfiguration();
  ASSERT_TRUE(back.LoadFromText(text));
  EXPECT_EQ(back.Applications.ProhibitedEnvironments, cfg_.Applications.ProhibitedEnvironments);
  EXPECT_TRUE(back.Python.ProhibitedPackages.empty());
}

// A leading empty name wins over the names after it: {"", "Server"} still lists the headers of
// other sections. Launcher, Logplex and Debug show up only with InternalSettings.
TEST_F(WriterTest, HeaderListingAndSelection) {
  EXPECT_EQ(WriteCanonical(cfg_, Opts(false, false, false, {""})),
            "[Server]\n[Client]\n[SMTP]\n[Jobs]\n[HTTP]\n[HTTPS]\n[HTTPRedirect]\n[Database]\n[SQLite]\n"
            "[Postgres]\n[Authentication]\n[OAuth2]\n[SAML]\n[Password]\n[LDAP]\n[PAM]\n[ProxyAuth]\n"
            "[Authorization]\n[Applications]\n[Metrics]\n[Packages]\n[Scheduler]\n[Python]\n[Git]\n"
            "[GitCredential]\n[RPackageRepository]\n[CORS]\n");
  std::string internal = WriteCanonical(cfg_, Opts(false, true, false, {"", "Server"}));
  EXPECT_NE(internal.find("[SMTP]\n[Launcher]\n[Jobs]\n"), std::string::npos);
  EXPECT_NE(internal.find("[Packages]\n[Scheduler]\n[Logplex]\n[Debug]\n[Python]\n"), std::string::npos);

  std::vector<std::string> headers;
  for (const std::string& l : Lines(WriteCanonical(cfg_, Opts(false, false, false, {"Server", "HTTP"})))) {
    if (l.starts_with("[")) headers.push_back(l);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"[Server]", "[HTTP]"}));
  // An unknown name, here one in the wrong case, selects nothing and is not an error. Naming an
  // internal section does not switch on InternalSettings either.
  EXPECT_EQ(WriteCanonical(cfg_, Opts(false, false, false, {"server"})), "");
  EXPECT_EQ(WriteCanonical(cfg_, Opts(false, false, false, {"Debug"})), "");
  EXPECT_NE(WriteCanonical(cfg_, Opts(false, false, false, {"LDAP"})).find("[LDAP \"default\"]\n"), std::string::npos);
}

// Default_LDAP has no header of its own in the text. It is printed as LDAP "default" while there
// are no named LDAP subsections, and not at all once there are; its ServerAddress then appears in
// each of them, so the text loses nothing.
TEST_F(WriterTest, LdapAndSchedulerSubsections) {
  Set(cfg_, "Default_LDAP", "", "ServerAddress", "ldap.example.com:636");
  EXPECT_EQ(WriteCanonical(cfg_, kCanonical), "[LDAP \"default\"]\nServerAddress = \"ldap.example.com:636\"\n\n");

  Set(cfg_, "LDAP", "b", "BindDN", "cn=b");
  // Added after "b" but expected before it: subsections are printed in sorted order, not in the
  // order they were set. The quotes in the name must come out escaped in the header.
  Set(cfg_, "LDAP", "a \"x\"", "BindDN", "cn=a");
  Set(cfg_, "Scheduler", "", "MaxProcesses", "7");
  Set(cfg_, "Scheduler", "vivra", "MaxProcesses", "3");
  // An explicit zero in a named scheduler is a value, not the same as unset, so it has to be
  // printed.
  Set(cfg_, "Scheduler", "vivra", "MinProcesses", "0");
  std::string text = WriteCanonical(cfg_, kCanonical);
  EXPECT_EQ(text,
            "[LDAP \"a \\\"x\\\"\"]\nServerAddress = \"ldap.example.com:636\"\nBindDN = \"cn=a\"\n\n"
            "[LDAP \"b\"]\nServerAddress = \"ldap.example.com:636\"\nBindDN = \"cn=b\"\n\n"
            "[Scheduler]\nMaxProcesses = 7\n\n"
            "[Scheduler \"vivra\"]\nMaxProcesses = 3\nMinProcesses = 0\n\n");
  EXPECT_EQ(WriteCanonical(cfg_, kCanonical), text);
  // Keys a named scheduler subsection leaves unset print as comments.
  EXPECT_TRUE(HasLine(WriteCanonical(cfg_, Opts(false, false, false)), "; MaxConnsPerProcess = -1"));
}

TEST_F(WriterTest, SecretsArePrintedAsConfigured) {
  Set(cfg_, "Postgres", "", "Password", "plain text");
  // Only the location is filled in, not the value. The key must still print as an empty default,
  // which shows that the location does not count as a configured secret.
  cfg_.SMTP.Password.Location = "SMTP.Password";
  std::string text = WriteCanonical(cfg_, Opts(false, false, false));
  EXPECT_TRUE(HasLine(text, "Password = \"plain text\""));
  EXPECT_EQ(SectionLines(text, "[SMTP]").back(), "; Password = \"\"");
}

// A configuration with random values of every kind in every section and a few subsections.
class RandomConfiguration {
 public:
  // A seed repeats its values within one build. The standard does not fix how
  // uniform_int_distribution maps the engine's output, so another standard library may produce a
  // different configuration for the same seed.
  explicit RandomConfiguration(unsigned seed) : rng_(seed) {}

  Configuration Make() {
    Configuration cfg = NewConfiguration();
    for (const SectionInfo& s : Schema()) {
      std::vector<std::string> subs{""};
      // These sections get zero to two named entries. The suffix keeps a name from being empty,
      // since the empty name stands for the section itself, and half of the time brings in
      // characters that need care in a header: space, quote, backslash, bracket and comment signs.
      if (s.name == "LDAP" || s.name == "GitCredential" || s.name == "RPackageRepository") {
        subs.clear();
        for (int n = Pick(3); n > 0; n--) subs.push_back(Text(6, false) + (Pick(2) ? "x" : "a \"b\\c] ;#"));
      } else if (s.name == "Scheduler") {
        subs = {"", "vivra", "python-dash"};
      }
      for (const std::string& sub : subs) {
        void* rec = s.Ensure(cfg, sub);
        for (const KeyInfo& k : s.keys) {
          // About half the keys keep their defaults, so one text mixes printed and left-out keys.
          if (Pick(2) == 0) Randomise(s, k, rec);
        }
        // An entry that differs in nothing from a new one prints nothing: give each one a value.
        if (!sub.empty()) {
          const KeyInfo& first = s.keys.front();
          // EXPECT is used because the fatal ASSERT macros need a function returning void, and
          // this one returns the configuration.
          if (first.kind == Kind::Text) EXPECT_TRUE(first.Set(rec, "entry-" + sub));
          else Randomise(s, first, rec);
        }
      }
    }
    return cfg;
  }

 private:
  // Gives 0 to n-1, both included. n must be at least 1, or the distribution's bounds would be
  // reversed.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // maxLen counts pieces, not bytes, since "é" takes two bytes in UTF-8. The result may be empty;
  // callers that need a non-empty text append something. With special set, about one piece in four
  // comes from the characters that test escaping.
  std::string Text(int maxLen, bool special) {
    static const std::string plain = "abcXYZ019/._-:=";
    static const std::vector<std::string> extra = {" ", "\"", "\\", "\n", "\t", ";", "#", "é", "\x01", "\r", "[", "]"};
    std::string out;
    for (int n = Pick(maxLen + 1); n > 0; n--) {
      if (special && Pick(4) == 0) out += extra[Pick(static_cast<int>(extra.size()))];
      else out += plain[Pick(static_cast<int>(plain.size()))];
    }
    return out;
  }

  // The texts a key of an enumeration kind accepts, from every enumeration there is.
  std::vector<std::string> Accepted(const KeyInfo& k) {
    static const std::vector<const std::vector<std::string>*> lists = {
        &AuthProvider::Enumerate(), &AccessType::Enumerate(), &ContentListView::Enumerate(),
        &DatabaseProviderType::Enumerate(), &DefaultAuthRole::Enumerate(), &DetectLeaksType::EnumerateInternal(),
        &EmailProviderType::Enumerate(), &EmailProviderType::EnumerateInternal(), &FrameOptions::Enumerate(),
        &GitProtocolType::Enumerate(), &ProcessLogType::EnumerateInternal(), &PVersionMatchingType::Enumerate(),
        &PVersionMatchingType::EnumerateInternal(), &RVersionMatchingType::Enumerate(), &SameSiteOptions::Enumerate(),
        &SameSiteOptions::EnumerateInternal(), &SMTPSTartTLSType::Enumerate(), &SQLiteCacheType::EnumerateInternal(),
        &TLSVersion::Enumerate(), &UserInfoEditableType::Enumerate(), &DisabledProtocolsType::Enumerate(),
        &DisabledProtocolsType::EnumerateInternal(), &DebugLogType::EnumerateInternal(), &SAMLIdPProfileType::Enumerate(),
        &SAMLNameIDFormat::Enumerate(), &SAMLSigningMethod::Enumerate(), &SAMLSSOInitiatedType::Enumerate(),
        &URIIdType::Enumerate(), &VariantURIIdType::Enumerate(), &AuditLogFormatType::Enumerate()};
    // Cached by type name, so keys with the same type are taken to accept the same words. A word
    // that occurs in several lists is stored more than once, which only makes it a more likely
    // pick.
    std::string type(k.type);
    auto it = accepted_.find(type);
    if (it != accepted_.end()) return it->second;
    std::vector<std::string> out;
    Configuration scratch;
    const SectionInfo* owner = nullptr;
    for (const SectionInfo& s : Schema()) {
      for (const KeyInfo& key : s.keys) {
        // The owner is found by address, so k must refer to the entry inside Schema(). A copy
        // would match nothing and leave owner null.
        if (&key == &k) owner = &s;
      }
    }
    void* rec = owner->Ensure(scratch, "probe");
    for (const auto* list : lists) {
      for (const std::string& v : *list) {
        // Clears what the previous word left, so that each word is tried on an empty key.
        k.Reset(rec);
        if (k.Set(rec, v)) out.push_back(v);
      }
    }
    return accepted_[type] = out;
  }

  void Randomise(const SectionInfo&, const KeyInfo& k, void* rec) {
    // The ASSERT leaves only this lambda. The caller goes on filling keys, and the round-trip test
    // stops at its HasFatalFailure check.
    auto set = [&](const std::string& text) {
      auto st = k.Set(rec, text);
      ASSERT_TRUE(st) << k.name << " = " << text << ": " << st.error().Message();
    };
    switch (k.kind) {
      case Kind::Text:
      case Kind::Encrypted:
        set(Text(12, true));
        break;
      case Kind::Bool:
        set(Pick(2) ? "true" : "false");
        break;
      // From -5 to 1048576, with about a third of the draws forced to 0. Zero is the value most
      // easily mistaken for an unset key.
      case Kind::Int:
        set(std::to_string(std::uniform_int_distribution<std::int64_t>(-5, 1 << 20)(rng_) * (Pick(3) ? 1 : 0)));
        break;
      // Eighths are exact in binary, such as 33/8 = 4.125; thousandths mostly are not, such as
      // 0.001. The second kind checks that the printed digits are enough to read back the same
      // number.
      case Kind::Float:
        set(util::FloatString(std::uniform_int_distribution<int>(-400, 4000)(rng_) / (Pick(2) ? 8.0 : 1000.0)));
        break;
      case Kind::Duration: {
        static const std::chrono::nanoseconds units[] = {1ns, 1ms, 1s, 1min, 1h, 24h};
        auto n = std::uniform_int_distribution<std::int64_t>(0, 2000)(rng_);
        // Stored directly rather than through text, so the text under test is the writer's own. A
        // quarter of the values get 250ms on top, which makes mixed spans such as 3h plus 250ms.
        // The largest, 2000 days, is far below the limit of 64-bit nanoseconds.
        k.Ref<Duration>(rec) = Duration(units[Pick(6)] * n + (Pick(4) == 0 ? 250ms : 0ms));
        break;
      }
      case Kind::Port:
        set(std::to_string(1 + Pick(65535)));
        break;
      case Kind::Version: {
        static const char* versions[] = {"", "1.8.4", "2.0", "1.2.3-4"};
        set(versions[Pick(4)]);
        break;
      }
      case Kind::Enum: {
        std::vector<std::string> ok = Accepted(k);
        // Fails when no word in the lists above fits the key, as when a new enumeration has not
        // been added there. It also keeps Pick from being called with 0.
        ASSERT_FALSE(ok.empty()) << k.name;
        set(ok[Pick(static_cast<int>(ok.size()))]);
        break;
      }
      case Kind::TextList:
      case Kind::EnumList: {
        // Starts from a cleared list; otherwise the random entries would be added to the defaults.
        ASSERT_TRUE(k.SetBare(rec));
        std::vector<std::string> ok;
        if (k.kind == Kind::EnumList) ok = Accepted(k);
        // Zero to three entries. The appended "v" keeps a text entry from being empty.
        for (int n = Pick(4); n > 0; n--) set(k.kind == Kind::EnumList ? ok[Pick(static_cast<int>(ok.size()))] : Text(10, true) + "v");
        break;
      }
    }
  }

  std::mt19937 rng_;
  std::map<std::string, std::vector<std::string>> accepted_;
};

// Every key of every section that a file can address, as texts, keyed by its setting name.
std::map<std::string, std::vector<std::string>> AllTexts(const Configuration& cfg) {
  std::map<std::string, std::vector<std::string>> out;
  for (const SectionInfo& s : Schema()) {
    if (s.name == "Default_LDAP") {
      // Printed as LDAP "default" when there is no LDAP subsection, else not at all.
      if (cfg.LDAP.empty()) {
        // The name is spelled the way a named LDAP entry called "default" would be. The writer
        // prints this record under that header, so the key matches whether it is read back as
        // Default_LDAP or as a subsection.
        for (const KeyInfo& k : s.keys) out["LDAP \"default\"." + std::string(k.name)] = k.Texts(&cfg.Default_LDAP);
      }
      continue;
    }
    for (const std::string& sub : s.Subsections(cfg)) {
      const void* rec = s.Find(cfg, sub);
      for (const KeyInfo& k : s.keys) out[SettingName(s, sub, k)] = k.Texts(rec);
    }
  }
  return out;
}

// Text equality alone is not enough: a key the writer wrongly left out would be missing from both
// texts. The values are therefore also compared key by key, from the records themselves.
TEST_F(WriterTest, CanonicalTextReadsBackAsTheSameConfiguration) {
  for (unsigned seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomConfiguration gen(seed);
    Configuration cfg = gen.Make();
    // A failed ASSERT inside the generator returned only from its helper, so the test has to stop
    // here itself.
    if (HasFatalFailure()) return;
    std::string text = WriteCanonical(cfg, kCanonical);
    EXPECT_EQ(WriteCanonical(cfg, kCanonical), text);

    Configuration back = NewConfiguration();
    auto st = back.LoadFromText(text);
    ASSERT_TRUE(st) << st.error().Message() << "\n" << text;
    ASSERT_EQ(WriteCanonical(back, kCanonical), text);
    auto want = AllTexts(cfg), got = AllTexts(back);
    for (const auto& [name, texts] : want) {
      auto it = got.find(name);
      EXPECT_TRUE(it != got.end() && it->second == texts) << name << ": " << ::testing::PrintToString(texts)
                                                          << " read back as "
                                                          << (it == got.end() ? "nothing" : ::testing::PrintToString(it->second));
    }
    // The loop looks only for the expected names; the count catches entries that appeared while
    // reading.
    EXPECT_EQ(got.size(), want.size());

    // The full text, comments and documentation included, reads back the same way.
    Configuration fromFull = NewConfiguration();
    std::string full = WriteCanonical(cfg, Opts(false, true, true));
    ASSERT_TRUE(fromFull.LoadFromText(full));
    EXPECT_EQ(WriteCanonical(fromFull, kCanonical), text);
  }
}

TEST_F(WriterTest, SampleDefaultsReadBackAsDefaults) {
  std::string sample = WriteCanonical(cfg_, Opts(false, true, true));
  std::string uncommented;
  // Keys without a default (an empty declared default) only show their zero value.
  const SectionInfo* section = nullptr;
  for (const std::string& l : Lines(sample)) {
    // Takes the name up to the first space or bracket, so [LDAP "default"] gives "LDAP". Here the
    // position is 5 and the length 4.
    if (l.starts_with("[")) section = FindSection(l.substr(1, l.find_first_of(" ]") - 1));
    std::string line = l;
    if (l.starts_with("; ")) {
      // The name starts after "; " and ends at the next space. In "; Dir = ..." that space is at
      // 5, so three characters are taken; a bare list key with documentation is cut the same way.
      const KeyInfo* key = section->FindKey(l.substr(2, l.find_first_of(" ", 2) - 2));
      ASSERT_NE(key, nullptr) << l;
      if (!key->defaultText.empty()) line = l.substr(2);
    }
    uncommented += line + "\n";
  }
  Configuration back = NewConfiguration();
  auto st = back.LoadFromText(uncommented);
  ASSERT_TRUE(st) << st.error().Message();
  // An empty canonical text means that no uncommented default was read as something else.
  EXPECT_EQ(WriteCanonical(back, kCanonical), "");
}

TEST_F(WriterTest, WriteGeneratesTheRequestedFile) {
  util::TempDirForTest dir;
  ScopedEnv root("QUORBIT", dir.path().c_str());
  ScopedEnv where("GEN_DIR", "out");
  // Called again after SetUp because the root folder has only now been set. The relative name then
  // resolves in steps: "$GEN_DIR/sample.conf" to "out/sample.conf" to a path under the temporary
  // folder.
  project::Init();
  dir.Dir("out");
  auto log = std::make_shared<LinesLogger>();
  Services services;
  services.SetLogger(log);
  Request request;
  Set(cfg_, "HTTP", "", "Listen", ":3939");
  request.generateFile = "$GEN_DIR/sample.conf";
  request.generateOptions = " modified , document ";
  request.generateSections = {"HTTP", "Server"};
  // The file's mode must not follow the umask; the test's own umask is put back afterwards.
  const mode_t savedMask = umask(077);
  const util::Status written = Write(cfg_, request, services);
  umask(savedMask);
  ASSERT_TRUE(written) << written.error().Message();
  std::string path = dir.path() + "/out/sample.conf";
  EXPECT_EQ(request.generateFile, path);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"Generating " + project::ServerFullDisplayName + " configuration",
                                                  "Generated server configuration into: " + path}));
  // Server was asked for too, but nothing in it was changed, so not even its header appears. The
  // padded option names still took effect.
  EXPECT_EQ(test::ReadFile(path), "[HTTP]\nListen = \":3939\" # " + std::string(FindSection("HTTP")->FindKey("Listen")->doc) + "\n\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // "Modified" is no option; a secret makes the file private.
  request.generateFile = path;
  request.generateOptions = "Modified";
  request.generateSections = {};
  Set(cfg_, "Postgres", "", "Password", "hunter2");
  ASSERT_TRUE(Write(cfg_, request, services));
  const std::string modified = test::ReadFile(path);
  // Option names are matched exactly and an unknown one is ignored, so defaults appear as comments
  // again. The password tightens the mode to 0600 although the file already existed with 0644.
  EXPECT_TRUE(modified.starts_with("[Server]\n; DataDir")) << modified.substr(0, 100);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The returned error is the bare cause; only the log line carries the "Failed to generate" prefix.
// The caller can report it without repeating that.
TEST_F(WriterTest, WriteLogsAFailure) {
  auto log = std::make_shared<LinesLogger>();
  Services services;
  services.SetLogger(log);
  Request request;
  request.generateFile = "/nonexistent-dir/x.conf";
  const util::Status written = Write(cfg_, request, services);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Message(), "open /nonexistent-dir/x.conf: no such file or directory");
  EXPECT_EQ(log->lines,
            (std::vector<std::string>{"Generating " + project::ServerFullDisplayName + " configuration",
                                      "Failed to generate config file: open /nonexistent-dir/x.conf: no such file or directory"}));
}

TEST(WriteConfigFileTest, ReplacesWholeFollowingLinksAndKeepingWhatItShould) {
  util::TempDirForTest dir;
  const std::string file = dir.File("server.gcfg", 0640, "old\n");
  ConfigFileMode keep;
  keep.mode = 0600;
  // With keepMode the 0600 above applies only to a file that does not exist yet, so this one stays
  // 0640.
  keep.keepMode = true;
  ASSERT_TRUE(writeConfigFile(file, "new\n", keep));
  EXPECT_EQ(test::ReadFile(file), "new\n");
  EXPECT_EQ(util::ModeOf(file), 0640u);
  ConfigFileMode exact;
  exact.mode = 0600;
  ASSERT_TRUE(writeConfigFile(file, "newer\n", exact));
  EXPECT_EQ(util::ModeOf(file), 0600u);

  // A link stays a link; the file it names is replaced.
  const std::string link = dir / "link.gcfg";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_TRUE(writeConfigFile(link, "through the link\n", exact));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFile(file), "through the link\n");

  // As root, the file keeps its owner and group.
  if (util::RunningAsRoot()) {
    auto nobody = util::GetUsernameIds("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_EQ(chown(file.c_str(), nobody->uid, nobody->gid), 0);
    ASSERT_TRUE(writeConfigFile(file, "owned\n", exact));
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->uid);
    EXPECT_EQ(st.st_gid, nobody->gid);

    // Another account that may write the folder still cannot take the file from its owner.
    const std::string theirs = dir.File("theirs.gcfg", 0666, "theirs\n");
    // The folder is open to everyone and the file is 0666, so permissions alone would allow the
    // replacement. The refusal has to come from the ownership check.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // Giving up root cannot be undone, so it happens in a child. The child leaves with _exit,
    // which skips destructors; the temporary folder therefore stays in place for the parent. Code
    // 10 means the switch of account failed, 11 that the result was not the expected refusal.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first: once the user is no longer root, setgid to a foreign group is not
      // permitted.
      if (setgid(nobody->gid) != 0 || setuid(nobody->uid) != 0) _exit(10);
      auto r = writeConfigFile(theirs, "mine\n", exact);
      _exit(!r && r.error().Message() == "replace " + theirs +
                                             ": the file belongs to another account; run as root or as its owner"
                ? 0
                : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::ReadFile(theirs), "theirs\n");
    // Removed so that the count at the end is the same with and without root.
    ASSERT_EQ(unlink(theirs.c_str()), 0);
  }

  // What is not a regular file is written to only when asked (a device such as /dev/stdout);
  // otherwise it is refused and stays what it is.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads from this FIFO, so opening it for writing in the ordinary way would block. The
  // refusal has to come before that.
  auto refused = writeConfigFile(fifo, "x", exact);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "write " + fifo + ": not a regular file");
  ConfigFileMode streams = exact;
  streams.writeThroughStreams = true;
  EXPECT_TRUE(writeConfigFile("/dev/null", "x", streams));
  struct stat st{};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // Still a character device: run as root, a rename into place would have turned /dev/null into a
  // regular file.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A folder is refused even when streams are allowed.
  auto dirRefused = writeConfigFile(dir.path(), "x", streams);
  ASSERT_FALSE(dirRefused);
  EXPECT_EQ(dirRefused.error().Message(), "open " + dir.path() + ": is a directory");

  // The three entries are server.gcfg, link.gcfg and the FIFO.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "no temporary file is left";
}

// The sample configuration shipped in examples/ is what -generate-config writes with the
// "document" option for the on-premises edition.
TEST(SampleFileTest, ExampleIsCurrent) {
  // Edition and TMPDIR are cleared so that the developer's environment cannot change the text
  // compared with the stored file.
  ScopedEnv edition("VELMORA_QUORBIT_EDITION", nullptr);
  ScopedEnv tmp("TMPDIR", nullptr);
  project::Init();
  Configuration cfg = NewConfiguration();
  std::string text = WriteCanonical(cfg, Opts(false, false, true));
  std::string path = std::string(VMQ_SOURCE_DIR) + "/examples/velmora-quorbit.sample.conf";
  // Update mode rewrites the stored file first, and the comparison below then reads it back. Any
  // value other than "1" only compares.
  if (const char* update = std::getenv("VMQ_UPDATE_EXAMPLES"); update && std::string(update) == "1") {
    EXPECT_TRUE(test::WriteFile(path, text)) << path;
  }
  // Compared as a plain condition, so that a mismatch prints the hint below instead of both
  // complete files.
  EXPECT_TRUE(test::ReadFile(path) == text) << path
                                     << " is out of date; regenerate it with\n  VMQ_UPDATE_EXAMPLES=1 "
                                        "build/tests/config_schema_test --gtest_filter=SampleFileTest.*";
}

}  // namespace
}  // namespace vmq::config
