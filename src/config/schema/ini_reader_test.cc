/*
 * Pins down how configuration text becomes settings: the values, the wording and line of each
 * error, and what survives a failure. ReaderTest loads into a Configuration that starts from
 * NewConfiguration(); the tables renew it for every row, while tests that load twice rely on
 * values carrying over. The LoadFromFile tests cover what happens ahead of parsing: the size
 * returned, stat and read errors, and the kinds of file refused. CheckingReadTest passes a
 * ReadCheck along, which collects problems, origins and repeats instead of failing the load; its
 * SetUp names the file with BeginFile before the first load.
 */
#include "config/schema/ini_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "config/schema/config.h"
#include "util/temp_dir_for_test.h"

namespace vmq::config {
namespace {

// The value texts of one key after reading a file into a record with defaults.
struct ValueCase {
  const char* name;
  const char* text;
  const char* section;
  const char* sub;
  const char* key;
  // Lists give one text per element, single values one text in normalized form: 0x1F is wanted as
  // 31 and 7d as 168h0m0s.
  std::vector<std::string> want;
};

class ReaderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so settings don't leak between tests;
  // table-driven tests have to reset this themselves for each row.
  Configuration cfg = NewConfiguration();

  // Reads a setting back as text, so that one table can compare numbers, booleans, durations and
  // lists alike. A failed lookup is recorded as a test failure and yields an empty list, which
  // lets the caller's loop go on.
  std::vector<std::string> texts(const char* section, const char* sub, const char* key) {
    auto got = GetSetting(cfg, section, sub, key);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : std::vector<std::string>{};
  }

  // A load that succeeds yields "<no error>", so a comparison with an expected message fails
  // readably, and error() is called only when there is one.
  std::string errorOf(std::string_view text) {
    auto st = cfg.LoadFromText(text);
    return st ? std::string("<no error>") : st.error().Message();
  }
};

// The rows on blanks and quotes follow from one order of steps: the ends of the raw value are
// trimmed, then quotes are removed. In the row "" x the raw text starts with a quote, so the blank
// before x stays. A bare list key clears what came before it, defaults included: a, bare key, b
// leaves just b.
TEST_F(ReaderTest, Values) {
  // The fraction -0.0001e-320 is -1e-324, less than half the smallest subnormal double (about
  // 4.9e-324), so it rounds to zero and keeps its sign as "-0".
  const ValueCase cases[] = {
      {"case-insensitive names", "[scheduler]\nmaxprocesses = 7\n", "Scheduler", "", "MaxProcesses", {"7"}},
      {"dash matches underscore", "[Default-LDAP]\nPageSize=100\n", "Default_LDAP", "", "PageSize", {"100"}},
      {"hexadecimal", "[Scheduler]\nMaxConnsPerProcess = 0x1F\n", "Scheduler", "", "MaxConnsPerProcess", {"31"}},
      {"negative", "[Jobs]\nMaxCompleted = -3\n", "Jobs", "", "MaxCompleted", {"-3"}},
      {"fraction", "[Scheduler]\nLoadFactor = 0.25\n", "Scheduler", "", "LoadFactor", {"0.25"}},
      {"yes word", "[Server]\nEnableSitemap = On\n", "Server", "", "EnableSitemap", {"true"}},
      {"no word", "[Server]\nPreloadApps = NO\n", "Server", "", "PreloadApps", {"false"}},
      {"bare yes/no key", "[Server]\nEnableSitemap\n", "Server", "", "EnableSitemap", {"true"}},
      {"bare list key empties", "[Client]\nMimeTypePrefix = a\nMimeTypePrefix\nMimeTypePrefix = b\n", "Client", "",
       "MimeTypePrefix", {"b"}},
      {"list appends after defaults", "[Client]\nMimeTypePrefix = video/\n", "Client", "", "MimeTypePrefix",
       {"text/", "image/", "application/pdf", "video/"}},
      {"last occurrence wins", "[Server]\nAddress = a\n[Server]\nAddress = b\n", "Server", "", "Address", {"b"}},
      {"comment after value", "[Server]\nAddress = http://x/ ; the proxy # really\n", "Server", "", "Address",
       {"http://x/"}},
      {"blanks trimmed, inner kept", "[Server]\nAddress = \t a  b \t\n", "Server", "", "Address", {"a  b"}},
      {"quotes keep blanks and comment marks", "[Server]\nAddress = \" a;b#c \"\n", "Server", "", "Address",
       {" a;b#c "}},
      {"escapes in quotes", "[Server]\nAddress = \"q\\\"b\\\\n\\nt\\t\"\n", "Server", "", "Address",
       {"q\"b\\n\nt\t"}},
      {"quoted and unquoted parts", "[Server]\nAddress = a\" b \"c\n", "Server", "", "Address", {"a b c"}},
      {"empty quotes", "[Server]\nAddress = \"\"\n", "Server", "", "Address", {""}},
      {"continuation", "[Server]\nAddress = abc\\\ndef\n", "Server", "", "Address", {"abcdef"}},
      {"continuation with CRLF", "[Server]\r\nAddress = abc\\\r\n  def\r\n", "Server", "", "Address", {"abc  def"}},
      {"carriage return dropped", "[Server]\r\nAddress = x\r\n", "Server", "", "Address", {"x"}},
      {"no final line feed", "[Server]\nAddress = x", "Server", "", "Address", {"x"}},
      {"comment lines and header comment", "; one\n# two\n[Server] ; three\n  Address=x\n", "Server", "", "Address",
       {"x"}},
      {"value type parses itself", "[Authentication]\nProvider = LDAP\n", "Authentication", "", "Provider", {"ldap"}},
      {"duration", "[Jobs]\nOldestCompleted = 7d\n", "Jobs", "", "OldestCompleted", {"168h0m0s"}},
      {"enum list gains one per line", "[Applications]\nDisabledProtocol\nDisabledProtocol = websocket\n"
       "DisabledProtocol = WebSocket\n", "Applications", "", "DisabledProtocol", {"websocket"}},
      {"key-name override", "[CORS]\nAllowOrigin = https://a\nAllowOrigin = https://b\n", "CORS", "", "AllowOrigin",
       {"https://a", "https://b"}},
      {"byte order mark", "\xEF\xBB\xBF[Server]\nAddress = x\n", "Server", "", "Address", {"x"}},
      // The value as written is trimmed at its ends, quotes included, before they are removed.
      {"blank after a quoted part stays", "[Server]\nEmailSubjectPrefix = \"\" x\n", "Server", "",
       "EmailSubjectPrefix", {" x"}},
      {"blank before a quoted part stays", "[Authentication]\nName = x \"\"\n", "Authentication", "", "Name",
       {"x "}},
      {"blank before a continuation stays", "[Authentication]\nName = a \\\n\n", "Authentication", "", "Name",
       {"a "}},
      {"blanks starting a continued line stay", "[Authentication]\nName = \\\n\tb\n", "Authentication", "",
       "Name", {"\tb"}},
      {"blank-only last line is trimmed", "[Authentication]\nName = a\\\n  \t\n", "Authentication", "", "Name",
       {"a"}},
      {"signed decimal", "[Jobs]\nMaxCompleted = +7\n", "Jobs", "", "MaxCompleted", {"7"}},
      {"negative hexadecimal", "[Postgres]\nAdvisoryLockId = -0x10\n", "Postgres", "", "AdvisoryLockId", {"-16"}},
      {"underflow reads as zero", "[Scheduler]\nLoadFactor = 1e-400\n", "Scheduler", "", "LoadFactor", {"0"}},
      {"negative underflow", "[Scheduler]\nLoadFactor = -0.0001e-320\n", "Scheduler", "", "LoadFactor", {"-0"}},
      {"smallest subnormal", "[Scheduler]\nLoadFactor = 4.9e-324\n", "Scheduler", "", "LoadFactor", {"5e-324"}},
      {"letters of any script in values", "[Server]\nEmailSubjectPrefix = [Qu\xC3\xB6rbit \xE2\x9C\x93]\n",
       "Server", "", "EmailSubjectPrefix", {"[Qu\xC3\xB6rbit \xE2\x9C\x93]"}},
  };
  for (const ValueCase& c : cases) {
    // Starting over from the defaults keeps rows independent: list keys append, so the "video/"
    // row would otherwise also see elements from the rows before it.
    cfg = NewConfiguration();
    auto st = cfg.LoadFromText(c.text);
    // A failed load ends the whole table, while a wrong value below only marks its row and lets
    // the loop go on.
    ASSERT_TRUE(st) << c.name << ": " << st.error().Message();
    EXPECT_EQ(texts(c.section, c.sub, c.key), c.want) << c.name;
  }
}

TEST_F(ReaderTest, Errors) {
  struct Case {
    // A std::string and not a pointer, because two rows hold a NUL and pass an explicit length;
    // without it the text would end at the NUL. The 22 covers the header line (9), "Address = a"
    // (11), the NUL and "b", which leaves out the final line feed.
    std::string text;
    const char* want;
  } cases[] = {
      {"Address = x\n", "key \"Address\" comes before any section header (line 1)"},
      {"[Server]\nAddress = \"abc\n", "string not terminated (line 2)"},
      {"[Server]\nAddress = \"abc", "string not terminated (line 2)"},
      {"[Server]\nAddress = a\\b\n", "a backslash outside quotes must end the line (line 2)"},
      {"[Server]\nAddress = \"a\\qb\"\n", "invalid escape sequence in quoted value (line 2)"},
      {"[Server]\nAddress\n", "Server.Address: blank value not supported for type (line 2)"},
      {"[SMTP]\nPassword\n", "SMTP.Password: blank value not supported for type (line 2)"},
      {"[Server]\nEnableSitemap = maybe\n", "Server.EnableSitemap: invalid boolean value \"maybe\" (line 2)"},
      {"[Jobs]\nMaxCompleted = 0x\n", "Jobs.MaxCompleted: invalid integer value \"0x\" (line 2)"},
      {"[Jobs]\nMaxCompleted = 9223372036854775808\n",
       "Jobs.MaxCompleted: integer value \"9223372036854775808\" out of range (line 2)"},
      {"[Scheduler]\nLoadFactor = nan\n", "Scheduler.LoadFactor: invalid number value \"nan\" (line 2)"},
      {"[SMTP]\nPort = smtp\n", "SMTP.Port: invalid port number 'smtp' (line 2)"},
      {"[LDAP \"corp\"]\nPageSize = x\n", "LDAP \"corp\".PageSize: invalid integer value \"x\" (line 2)"},
      {"[LDAP \"\"]\n", "empty subsection name (line 1)"},
      {"[LDAP \"a\n", "string not terminated (line 1)"},
      {"[LDAP \"a\\x\"]\n", "invalid escape in subsection name (line 1)"},
      {"[9Server]\n", "invalid section header (line 1)"},
      {"[Server\n", "invalid section header (line 1)"},
      {"[Server] x\n", "unexpected text after section header (line 1)"},
      {"[Server]\nAddress x\n", "expected \"=\" after key \"Address\" (line 2)"},
      {"[Server]\n= x\n", "unexpected character \"=\" (line 2)"},
      {"[Server]\nBogus = 1\n", "can't store data at section \"Server\", variable \"Bogus\" (line 2)"},
      {"[Jobs]\nMaxCompleted = 0X10\n", "Jobs.MaxCompleted: invalid integer value \"0X10\" (line 2)"},
      {"[Postgres]\nAdvisoryLockId = +0x10\n", "Postgres.AdvisoryLockId: invalid integer value \"+0x10\" (line 2)"},
      {"[Scheduler]\nLoadFactor = +-1\n", "Scheduler.LoadFactor: invalid number value \"+-1\" (line 2)"},
      {"[Scheduler]\nLoadFactor = 0x1p-2\n", "Scheduler.LoadFactor: invalid number value \"0x1p-2\" (line 2)"},
      {"[Scheduler]\nLoadFactor = 1e400\n", "Scheduler.LoadFactor: number value \"1e400\" out of range (line 2)"},
      // The file is text: no NUL, nothing that is not UTF-8, comments included.
      {std::string("[Server]\nAddress = a\0b\n", 22), "illegal character NUL (line 2)"},
      {"[Server]\nAddress = caf\xE9\n", "illegal UTF-8 encoding (line 2)"},
      {"[Server]\n; \xC0\xAF\nAddress = x\n", "illegal UTF-8 encoding (line 2)"},
      {"[Server]\nAddress = a\\\nb\xED\xA0\x80\n", "illegal UTF-8 encoding (line 3)"},
      {"[Server \"\xFF\"]\n", "illegal UTF-8 encoding (line 1)"},
      {std::string("[Server]\n\0", 10), "illegal character NUL (line 2)"},
      // Names are letters (of any script), digits and "-"; unknown ones are noted and reading goes on.
      {"[S\xC3\xA9rver]\nA = 1\n[Server]\nN\xC3\xA4m\xC3\xA9 = 1\nAddress = x\n",
       "can't store data at section \"S\xC3\xA9rver\" (line 1); "
       "can't store data at section \"Server\", variable \"N\xC3\xA4m\xC3\xA9\" (line 4)"},
      {"[Server-\xD9\xA3]\n", "can't store data at section \"Server-\xD9\xA3\" (line 1)"},
      {"[\xD9\xA3Server]\n", "invalid section header (line 1)"},
      {"[Server]\n\xE2\x82\xAC = 1\n", "unexpected character \"\xE2\x82\xAC\" (line 2)"},
      {"[Bogus]\nA = 1\nB = 2\n", "can't store data at section \"Bogus\" (line 1)"},
      {"[Server \"x\"]\nAddress = 1\n", "can't store data at section \"Server\", subsection \"x\" (line 1)"},
      {"[LDAP \"c\"]\nNope = 1\n", "can't store data at section \"LDAP\", subsection \"c\", variable \"Nope\" (line 2)"},
      {"[Scheduler]\nNope\n[Server]\nNope = 1\n",
       "can't store data at section \"Scheduler\", variable \"Nope\" (line 2); "
       "can't store data at section \"Server\", variable \"Nope\" (line 4)"},
  };
  for (const Case& c : cases) {
    cfg = NewConfiguration();
    EXPECT_EQ(errorOf(c.text), c.want) << c.text;
  }
}

// The load returns an error although every known key was applied, those after the unknown one and
// in the next section included. A caller can't take an error to mean that the record is unchanged.
TEST_F(ReaderTest, UnknownKeyIsNotedAndReadingGoesOn) {
  std::string err = errorOf("[Server]\nAddress = a\nBogus = 1\nDataDir = /srv\n[HTTP]\nListen = :80\n");
  EXPECT_EQ(err, "can't store data at section \"Server\", variable \"Bogus\" (line 3)");
  EXPECT_EQ(cfg.Server.Address, "a");
  EXPECT_EQ(cfg.Server.DataDir, "/srv");
  EXPECT_EQ(cfg.HTTP.Listen, ":80");
}

// A refused value ends the read, unlike an unknown key: Address before it stays, DataDir after it
// keeps its default. The two LDAP entries stand on either side of the failure to show that file
// order decides for subsections too.
TEST_F(ReaderTest, ValuesBeforeAFailureStay) {
  std::string err = errorOf(
      "[LDAP \"a\"]\nPageSize = 1\n[Server]\nAddress = a\nEnableSitemap = maybe\nDataDir = /srv\n"
      "[LDAP \"b\"]\nPageSize = 2\n");
  EXPECT_EQ(err, "Server.EnableSitemap: invalid boolean value \"maybe\" (line 5)");
  EXPECT_EQ(cfg.Server.Address, "a");
  EXPECT_EQ(cfg.Server.DataDir, "/var/lib/velmora-quorbit");
  EXPECT_EQ(cfg.LDAP.at("a").PageSize, 1);  // before the failure in file order
  EXPECT_EQ(cfg.LDAP.count("b"), 0u);
}

TEST_F(ReaderTest, TextThatIsNotUtf8StopsTheReadBeforeItsStatement) {
  std::string err = errorOf("[Server]\nAddress = a\nDataDir = /srv\\\n/caf\xE9\nEnableSitemap = yes\n");
  EXPECT_EQ(err, "illegal UTF-8 encoding (line 4)");
  EXPECT_EQ(cfg.Server.Address, "a");
  EXPECT_EQ(cfg.Server.DataDir, "/var/lib/velmora-quorbit");
  EXPECT_FALSE(cfg.Server.EnableSitemap);
}

// Subsection names are case-sensitive, unlike section and key names, so corp and Corp are two
// entries. A header without a quoted name makes the entry "", which brings LDAP to three. Headers
// that repeat a name, as for GitCredential "x", add to the same entry.
TEST_F(ReaderTest, Subsections) {
  ASSERT_TRUE(cfg.LoadFromText(
      "[LDAP \"corp\"]\nServerAddress = ldap:389\n"
      "[LDAP \"Corp\"]\nPageSize = 7\n"
      "[Default-LDAP]\nBindDN = cn=reader\n"  // after the subsections: still copied into new entries
      "[LDAP]\nPageSize = 9\n"
      "[Scheduler]\nMaxProcesses = 4\n"
      "[Scheduler \"vivra\"]\nIdleTimeout = 0\n"
      "[GitCredential \"x\"]\nHost = a\n[GitCredential \"x\"]\nUsername = u\n"
      "[RPackageRepository \"CRAN\"]\nURL = https://cran\n"));
  ASSERT_EQ(cfg.LDAP.size(), 3u);
  const LDAPConfig& corp = cfg.LDAP.at("corp");
  EXPECT_EQ(corp.ServerAddress, "ldap:389");
  // What corp doesn't set itself comes from Default_LDAP, the page size of 500 included. The 9
  // under [LDAP] belongs to the entry "" and is no default for named entries.
  EXPECT_EQ(corp.UniqueIdAttribute, "DN");
  EXPECT_EQ(corp.PageSize, 500);
  EXPECT_EQ(corp.CacheTTL.String(), "15m0s");
  EXPECT_EQ(corp.BindDN, "cn=reader");
  EXPECT_TRUE(corp.RegisterOnFirstLogin);
  EXPECT_EQ(cfg.LDAP.at("Corp").PageSize, 7);
  EXPECT_EQ(cfg.LDAP.at("").PageSize, 9);
  EXPECT_EQ(cfg.Default_LDAP.PageSize, 500);

  EXPECT_EQ(cfg.Scheduler.at("").MaxProcesses, 4);
  const SchedulerConfig& vivra = cfg.Scheduler.at("vivra");
  EXPECT_EQ(vivra.IdleTimeout.String(), "0s");
  // The 4 set under [Scheduler] doesn't reach the named entry. Settings that vivra leaves out read
  // as -1 or InvalidDuration(), which keeps them apart from a written zero such as IdleTimeout.
  EXPECT_EQ(vivra.MaxProcesses, -1);
  EXPECT_EQ(vivra.LoadFactor, -1);
  EXPECT_EQ(vivra.InitTimeout, InvalidDuration());

  ASSERT_EQ(cfg.GitCredential.size(), 1u);
  EXPECT_EQ(cfg.GitCredential.at("x").Host, "a");
  EXPECT_EQ(cfg.GitCredential.at("x").Username, "u");
  EXPECT_EQ(cfg.GitCredential.at("x").Protocol.String(), "");

  // An entry that exists is updated in place, not copied again from Default_LDAP.
  ASSERT_TRUE(cfg.LoadFromText("[Default-LDAP]\nPageSize = 1\n[LDAP \"corp\"]\nTLS = yes\n"));
  // Default_LDAP.PageSize is 1 by now, but corp was created by the first load, when it was still
  // 500.
  EXPECT_EQ(cfg.LDAP.at("corp").PageSize, 500);
  EXPECT_TRUE(cfg.LDAP.at("corp").TLS);
}

TEST_F(ReaderTest, HeaderAloneCreatesTheEntry) {
  ASSERT_TRUE(cfg.LoadFromText("[Scheduler]\n[Scheduler \"vivra\"]\n"));
  ASSERT_EQ(cfg.Scheduler.size(), 2u);
  EXPECT_EQ(cfg.Scheduler.count("vivra"), 1u);
}

TEST_F(ReaderTest, SubsectionCountIsBounded) {
  std::string text;
  for (size_t i = 0; i <= kMaxSubsections; i++) text += "[GitCredential \"h" + std::to_string(i) + "\"]\n";
  EXPECT_EQ(errorOf(text), "too many subsections in section \"GitCredential\" (at most 1000) (line 1001)");
  EXPECT_EQ(cfg.GitCredential.size(), kMaxSubsections);
}

TEST_F(ReaderTest, NotesAreCapped) {
  std::string text = "[Server]\n";
  for (int i = 0; i < 50; i++) text += "Bogus = 1\n";
  std::string err = errorOf(text);
  EXPECT_TRUE(err.starts_with("can't store data at section \"Server\", variable \"Bogus\" (line 2); "));
  EXPECT_TRUE(err.ends_with("(line 21); and 30 more")) << err;
}

// Both loads go into the same record. The single-valued Address is replaced by the later text; the
// list key RVersion, which fills the field RVersions, keeps "/a" and gains "/b".
TEST_F(ReaderTest, ListsAppendAcrossFiles) {
  ASSERT_TRUE(cfg.LoadFromText("[Server]\nRVersion = /a\nAddress = one\n"));
  ASSERT_TRUE(cfg.LoadFromText("[Server]\nRVersion = /b\nAddress = two\n"));
  EXPECT_EQ(cfg.Server.RVersions, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(cfg.Server.Address, "two");
}

TEST(LoadFromFileTest, SizeAndErrors) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/cfg_reader_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/server.gcfg";
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << "[Server]\nAddress = https://q\n";
  }
  Configuration cfg = NewConfiguration();
  auto size = cfg.LoadFromFile(path);
  ASSERT_TRUE(size) << size.error().Message();
  // The result is a byte count: 9 for the header line and 20 for the Address line, line feeds
  // included.
  EXPECT_EQ(*size, 29);
  EXPECT_EQ(cfg.Server.Address, "https://q");

  // A missing file is reported by the stat step, while the directory below gets past that and is
  // refused as a read error.
  EXPECT_EQ(cfg.LoadFromFile(std::string(dir) + "/missing.gcfg").error().Message(),
            "stat " + std::string(dir) + "/missing.gcfg: no such file or directory");
  EXPECT_EQ(cfg.LoadFromFile(dir).error().Message(), "read " + std::string(dir) + ": is a directory");
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(path.c_str());
  rmdir(dir);
}

// What is not a regular file, or is larger than the limit, is refused before anything is read:
// no endless read of a device, no wait on a FIFO without a writer.
TEST(LoadFromFileTest, RefusesDevicesFifosAndHugeFiles) {
  util::TempDirForTest dir;
  const std::string fifo = dir / "fifo.gcfg", huge = dir / "huge.gcfg", limit = dir / "limit.gcfg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The two sizes sit on either side of the limit: one byte over must be refused, the limit itself
  // must not. Extending with truncate gives files of 64 MiB without writing that much data.
  for (const auto& [path, size] : {std::pair{huge, kMaxConfigFileSize + 1}, std::pair{limit, kMaxConfigFileSize}}) {
    std::ofstream(path) << "[Server]\n";
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse: the rest reads as NULs
  }
  const struct {
    std::string path, error;
  } cases[] = {
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {"/dev/urandom", "read /dev/urandom: not a regular file"},
      {fifo, "read " + fifo + ": not a regular file"},
      {huge, "read " + huge + ": larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    Configuration cfg = NewConfiguration();
    auto r = cfg.LoadFromFile(c.path);
    // Ends the test if a load succeeded, since error() below needs a failed result.
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.error);
  }
  // A file of exactly the limit is read (and here fails on its NUL bytes, not on its size).
  Configuration cfg = NewConfiguration();
  auto r = cfg.LoadFromFile(limit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().find("larger than"), std::string::npos) << r.error().Message();
}

// A checking read: every problem with its line and kind, each failed statement skipped, the
// rest applied.
class CheckingReadTest : public ::testing::Test {
 protected:
  // The path is only a label for the lines that follow, as these tests load their text from
  // memory.
  void SetUp() override { check.BeginFile("/etc/vmq/a.gcfg"); }

  // "LINE KIND: MESSAGE" per problem, in line order.
  std::vector<std::string> problems() const {
    // Problems need not arrive in line order, as some sections are applied in a second pass.
    // Sorting a copy by line gives the tests a fixed order, and the stable sort leaves problems of
    // the same line as they were reported.
    std::vector<Problem> ps = check.Problems();
    std::stable_sort(ps.begin(), ps.end(), [](const auto& a, const auto& b) { return a.origin.line < b.origin.line; });
    // Indexed by the numeric value of ProblemKind, so these names must keep the order of its
    // enumerators, and a kind added there needs an entry here.
    static const char* const kinds[] = {"syntax",      "text",      "unknown-section", "unexpected-subsection",
                                        "unknown-key", "bad-value", "too-many"};
    std::vector<std::string> out;
    for (const Problem& p : ps) {
      std::string s = std::to_string(p.origin.line) + " " + kinds[static_cast<int>(p.kind)] + ": " + p.message;
      if (!p.written.key.empty()) s += " [key " + p.written.key + "]";
      if (p.kind == ProblemKind::BadValue) s += " [value " + p.written.value + "]";
      out.push_back(s);
    }
    return out;
  }

  // The line that last set a key, or 0 if nothing in the text did. An empty key passes a null
  // pointer and so asks for the entry itself, which answers with its header's line. The section
  // must be a known one, because the pointer found is dereferenced.
  size_t originLine(std::string_view section, std::string_view sub, std::string_view key) const {
    const SectionInfo* s = FindSection(section);
    const SettingOrigin* o = check.Origin(cfg, *s, sub, key.empty() ? nullptr : s->FindKey(key));
    return o ? o->line : 0;
  }

  Configuration cfg = NewConfiguration();
  ReadCheck check;
};

TEST_F(CheckingReadTest, ReportsEveryProblemAndReadsOn) {
  const std::string text =
      "[Server]\n"                            // 1
      "Adress = x\n"                          // 2
      "Address = https://a.example\n"         // 3
      "[HTTP\n"                               // 4
      "Listen = :1\n"                         // 5  belongs to the bad header: skipped
      "[Authentication]\n"                    // 6
      "Lifetime = 90 seconds\n"               // 7
      "Provider = ldpa\n"                     // 8
      "Inactivity = 2h\n"                     // 9
      "Name = \"open\n"                       // 10
      "[Databse]\n"                           // 11
      "Provider = x\n"                        // 12 in an unknown section: not reported again
      "[Server]\n"                            // 13
      "Address = https://b.example\n"         // 14
      "RVersion = /a\n"                       // 15
      "RVersion = /b\n"                       // 16 lists gain elements: no repeat
      "[Scheduler \"vivra\"]\n"               // 17
      "MaxProcesses = many\n"                 // 18 applied in the second pass
      "MaxProcesses = 5\n"                    // 19
      "bad line\n"                            // 20
      "[Server \"x\"]\n"                      // 21
      "EmailSubjectPrefix = caf\xE9\n"        // 22
      "[Server]\n"                            // 23
      "SenderEmail = a\\b\n"                  // 24
      "EnableSitemap\n"                       // 25 bare yes/no key
      "Address = https://c.example\n";        // 26
  // With a ReadCheck the load succeeds despite the problems, so a caller has to look in the check
  // to learn of them.
  ASSERT_TRUE(cfg.LoadFromText(text, check));

  EXPECT_EQ(problems(), (std::vector<std::string>{
      "2 unknown-key: can't store data at section \"Server\", variable \"Adress\" [key Adress]",
      "4 syntax: invalid section header",
      "7 bad-value: Authentication.Lifetime: invalid day count \"90 secon\" in duration \"90 seconds\" "
      "[key Lifetime] [value 90 seconds]",
      "8 bad-value: Authentication.Provider: invalid AuthProvider value 'ldpa'. Allowed values are [password "
      "ldap pam oauth2 proxy saml] [key Provider] [value ldpa]",
      "10 syntax: string not terminated",
      "11 unknown-section: can't store data at section \"Databse\"",
      "18 bad-value: Scheduler \"vivra\".MaxProcesses: invalid integer value \"many\" [key MaxProcesses] "
      "[value many]",
      "20 syntax: expected \"=\" after key \"bad\"",
      "21 unexpected-subsection: can't store data at section \"Server\", subsection \"x\"",
      "22 text: illegal UTF-8 encoding",
      "24 syntax: a backslash outside quotes must end the line",
  }));

  // Refused values leave the setting as it was; everything else is applied.
  EXPECT_EQ(cfg.Server.Address, "https://c.example");
  EXPECT_EQ(cfg.Server.RVersions, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(cfg.Server.EnableSitemap);
  EXPECT_EQ(cfg.HTTP.Listen, NewConfiguration().HTTP.Listen);
  EXPECT_EQ(cfg.Authentication.Lifetime.String(), "24h0m0s");
  EXPECT_EQ(cfg.Authentication.Provider.Value(), "password");
  EXPECT_EQ(cfg.Authentication.Inactivity.String(), "2h0m0s");
  EXPECT_EQ(cfg.Authentication.Name, NewConfiguration().Authentication.Name);
  EXPECT_EQ(cfg.Scheduler.at("vivra").MaxProcesses, 5);
  EXPECT_EQ(cfg.Server.EmailSubjectPrefix, NewConfiguration().Server.EmailSubjectPrefix);

  // Where each setting was last set; refused and skipped lines set nothing.
  EXPECT_EQ(originLine("Server", "", "Address"), 26u);
  EXPECT_EQ(originLine("Server", "", "RVersion"), 16u);
  EXPECT_EQ(originLine("Server", "", "EnableSitemap"), 25u);
  EXPECT_EQ(originLine("Authentication", "", "Inactivity"), 9u);
  EXPECT_EQ(originLine("Authentication", "", "Lifetime"), 0u);
  EXPECT_EQ(originLine("HTTP", "", "Listen"), 0u);
  EXPECT_EQ(originLine("Scheduler", "vivra", "MaxProcesses"), 19u);
  EXPECT_EQ(originLine("Scheduler", "vivra", ""), 17u);
  // Only the named entry was written; asking for the entry "" gives 0 and not the line of vivra.
  EXPECT_EQ(originLine("Scheduler", "", "MaxProcesses"), 0u);

  // Single-valued keys set more than once in the file; list keys gain elements instead.
  ASSERT_EQ(check.Repeats().size(), 1u);
  const RepeatedSetting& r = check.Repeats()[0];
  EXPECT_EQ(SettingName(*r.section, r.sub, *r.key), "Server.Address");
  EXPECT_EQ(r.firstLine, 3u);
  EXPECT_EQ(r.lastLine, 26u);
  EXPECT_EQ(r.count, 3u);
}

// Another file setting the same key overrides it, as intended: no repeat. The same file named
// twice reports nothing new.
TEST_F(CheckingReadTest, RepeatsAreCountedPerFile) {
  ASSERT_TRUE(cfg.LoadFromText("[Server]\nAddress = a\n[LDAP \"x\"]\nPageSize = 1\nPageSize = 2\n", check));
  check.BeginFile("/etc/vmq/b.gcfg");
  ASSERT_TRUE(cfg.LoadFromText("[Server]\nAddress = b\n[LDAP \"x\"]\nPageSize = 3\n", check));
  check.BeginFile("/etc/vmq/a.gcfg");
  ASSERT_TRUE(cfg.LoadFromText("[Server]\nAddress = a\n[LDAP \"x\"]\nPageSize = 1\nPageSize = 2\n", check));
  ASSERT_EQ(check.Repeats().size(), 1u);
  const RepeatedSetting& r = check.Repeats()[0];
  EXPECT_EQ(SettingName(*r.section, r.sub, *r.key), "LDAP \"x\".PageSize");
  EXPECT_EQ(r.file, 0u);
  EXPECT_EQ(r.firstLine, 4u);
  EXPECT_EQ(r.lastLine, 5u);
  EXPECT_EQ(r.count, 2u);
  // The third load reports nothing new but still applies its values, replacing the 3 from b.gcfg.
  EXPECT_EQ(cfg.LDAP.at("x").PageSize, 2);
}

TEST_F(CheckingReadTest, BadBytesAreReportedOncePerStatement) {
  using namespace std::string_literals;
  ASSERT_TRUE(cfg.LoadFromText(
      "[Server]\n; a comment with a NUL \0 here\nAddress = a\xFF\xFE\n[LDAP \"x\"]\nBindDN = \xC3\n[Server]\nDataDir = /srv\n"s,
      check));
  EXPECT_EQ(problems(), (std::vector<std::string>{"2 text: illegal character NUL", "3 text: illegal UTF-8 encoding",
                                                  "5 text: illegal UTF-8 encoding"}));
  EXPECT_EQ(cfg.Server.Address, "");
  EXPECT_EQ(cfg.Server.DataDir, "/srv");
  // at() throws for a missing entry, so this also shows that the header created x although its
  // only statement was refused.
  EXPECT_EQ(cfg.LDAP.at("x").BindDN, "");
}

// Unknown names are all reported, not capped as in a server's read.
TEST_F(CheckingReadTest, UnknownNamesAreNotCapped) {
  std::string text = "[Server]\n";
  // The same text as in NotesAreCapped, where the message spells out 20 names and counts the rest.
  for (int i = 0; i < 50; i++) text += "Bogus = 1\n";
  ASSERT_TRUE(cfg.LoadFromText(text, check));
  EXPECT_EQ(check.Problems().size(), 50u);
}

// A quiet check reads as leniently and keeps nothing; a file named again reports nothing new.
TEST_F(CheckingReadTest, QuietAndRepeatedReadsKeepNothing) {
  const std::string text = "[Server]\nAdress = x\nAddress = a\nAddress = b\n";
  Configuration quiet = NewConfiguration();
  // This check gets no BeginFile before its load, and the unknown key Adress doesn't make that
  // load fail.
  ReadCheck quietCheck(true);
  ASSERT_TRUE(quiet.LoadFromText(text, quietCheck));
  EXPECT_EQ(quiet.Server.Address, "b");
  EXPECT_TRUE(quietCheck.Problems().empty());

  ASSERT_TRUE(cfg.LoadFromText(text, check));
  check.BeginFile("/etc/vmq/a.gcfg");
  ASSERT_TRUE(cfg.LoadFromText(text, check));
  EXPECT_EQ(problems().size(), 1u);
  EXPECT_EQ(check.Repeats().size(), 1u);
  EXPECT_EQ(check.Files(), (std::vector<std::string>{"/etc/vmq/a.gcfg"}));
}

}  // namespace
}  // namespace vmq::config
