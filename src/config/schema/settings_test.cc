/*
 * Tests the run-time description of the settings, Schema(), against the key tables, the
 * compile-time key constants and real Configuration records. One test renders the description as
 * text and compares it with a stored listing; others look up sections and keys, expand the tables
 * directly and compare the names. The remaining tests read and write records through the
 * description, by KeyInfo or by name with SetSetting and GetSetting. Several expectations depend
 * on the order in which Schema() lists its sections, so reordering them changes more than one
 * expected text.
 */
#include "config/schema/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "config/schema/config.h"
#include "config/schema/setting_keys.h"
#include "test/files.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

// Names come out in the order of this array, whatever order a key declares its flags in, so
// reordering the array changes the listing and the stored text with it. A key without flags gives
// an empty string.
std::string flagList(const KeyInfo& k) {
  static const std::pair<unsigned, const char*> names[] = {
      {flags::Internal, "internal"}, {flags::Ci, "ci"},         {flags::Hup, "hup"},
      {flags::Path, "path"},         {flags::HostPort, "hostport"}, {flags::Url, "url"},
      {flags::Email, "email"},       {flags::Hostname, "hostname"}, {flags::Domain, "domain"},
      {flags::Cloud, "cloud"}};
  std::string out;
  for (auto [bit, name] : names) {
    if (!k.Is(bit)) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// The schema as text: one header per root member, one line per key, shared records' keys
// prefixed with the record's name.
std::string listing() {
  std::string out;
  for (const SectionInfo& s : Schema()) {
    std::string head = util::Sprintf("[%s] %s", s.name, s.type);
    if (s.internal) head += " internal";
    if (s.named) head += " subsections";
    out += head + "\n";
    for (const KeyInfo& k : s.keys) {
      std::string line = "  ";
      if (!k.embedded.empty()) line += std::string(k.embedded) + ": ";
      // The default is printed with %q so that an empty default shows as a pair of quotes and
      // blanks inside a default stay visible.
      line += util::Sprintf("%s = %s | %q | %s", k.name, k.type, k.defaultText, flagList(k));
      if (!k.sep.empty()) line += util::Sprintf(" sep=%q", k.sep);
      // A key with an empty doc would end in a blank after the bar. The loop below strips trailing
      // blanks, so the stored listing must not have them either.
      line += util::Sprintf(" | %s", k.doc);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
  }
  return out;
}

TEST(SchemaTest, MatchesTheKeyTables) {
  const std::string want = test::ReadFile(VMQ_SOURCE_DIR "/src/config/schema/testdata/schema.txt");
  // Stops here when the file can't be read or is empty; otherwise the comparison would blame the
  // first line of the schema.
  ASSERT_FALSE(want.empty()) << "testdata/schema.txt missing";
  std::string got = listing();
  if (got != want) {
    // Point at the first differing line rather than dumping 500 lines.
    std::istringstream g(got), w(want);
    std::string gl, wl;
    int n = 1;
    while (true) {
      // Both streams are read on each pass, so line n of one text is compared with line n of the
      // other.
      bool gm = static_cast<bool>(std::getline(g, gl)), wm = static_cast<bool>(std::getline(w, wl));
      if (!gm && !wm) break;
      // Comparing gm with wm as well catches a text that ends early where the longer one goes on
      // with a blank line, since both strings are empty then.
      if (gl != wl || gm != wm) {
        ADD_FAILURE() << "line " << n << "\n got: " << gl << "\nwant: " << wl;
        break;
      }
      n++;
    }
  }
}

TEST(SchemaTest, FieldNamesKindsAndLookups) {
  // Lookups ignore case, for sections and keys alike. The key is written RVersion in a file, while
  // its member is the plural RVersions.
  const SectionInfo* server = FindSection("server");
  ASSERT_NE(server, nullptr);
  const KeyInfo* rv = server->FindKey("rversion");
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->field, "RVersions");
  EXPECT_EQ(rv->kind, Kind::TextList);
  EXPECT_TRUE(rv->IsList());

  // A dash in a section name matches the underscore of the schema's name, but an extra trailing
  // underscore, as tried below, is not forgiven.
  const SectionInfo* def = FindSection("Default-LDAP");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->name, "Default_LDAP");
  EXPECT_FALSE(def->named);
  EXPECT_TRUE(FindSection("ldap")->named);
  EXPECT_EQ(FindSection("Default_LDAP_"), nullptr);
  EXPECT_EQ(FindSection("Debug")->FindKey("Log")->kind, Kind::EnumList);
  EXPECT_EQ(FindSection("Applications")->FindKey("DisabledProtocol")->field, "DisabledProtocols");
  EXPECT_EQ(FindSection("SMTP")->FindKey("Password")->kind, Kind::Encrypted);
  EXPECT_EQ(FindSection("Scheduler")->FindKey("LoadFactor")->kind, Kind::Float);
  // RegisterOnFirstLogin belongs to a shared record. Its section finds it like a key of its own,
  // and embedded tells which record it came from.
  EXPECT_EQ(FindSection("OAuth2")->FindKey("registeronfirstlogin")->embedded, "CommonAuthRemote");

  // The words a value is drawn from: public values before internal ones, yes/no words.
  EXPECT_EQ(util::Sprintf("%v", FindSection("Server")->FindKey("EmailProvider")->Words()), "[none SMTP Sendmail print]");
  EXPECT_EQ(util::Sprintf("%v", FindSection("SQLite")->FindKey("Cache")->Words()), "[private shared]");
  EXPECT_EQ(util::Sprintf("%v", FindSection("Server")->FindKey("EnableSitemap")->Words()), "[true false yes no on off]");
  // Keys that take free text or a duration have no fixed words, so the list is empty rather than
  // an error.
  EXPECT_TRUE(FindSection("Server")->FindKey("Address")->Words().empty());
  EXPECT_TRUE(FindSection("Authentication")->FindKey("Lifetime")->Words().empty());

  std::vector<std::string> order;
  for (const SectionInfo& s : Schema()) order.emplace_back(s.name);
  EXPECT_EQ(util::Sprintf("%v", order),
            "[Server Client SMTP Launcher Jobs HTTP HTTPS HTTPRedirect Mount Database SQLite Postgres "
            "Authentication OAuth2 SAML Password Default_LDAP LDAP PAM ProxyAuth Authorization "
            "Applications Metrics Packages Scheduler Logplex Debug Python Git GitCredential "
            "RPackageRepository CORS]");
}

// Every key's constant points at that key of the schema: the compile-time places of the keys
// (embedded records at their place) are the places Schema() gives them.
TEST(SettingKeysTest, EveryKeyIsWhereTheSchemaHasIt) {
  for (const SectionInfo& s : Schema()) {
    // Compares addresses, not contents: Section must return the very element of Schema(), since
    // settings are compared with pointers into it.
    EXPECT_EQ(&Section(s.id), &s);
    for (size_t i = 0; i < s.keys.size(); i++) {
      // KeyIndex is computed apart from Schema(), so a shared record embedded at another position
      // would shift the indexes and make constants point at neighbouring keys.
      EXPECT_EQ(keys_detail::KeyIndex(s.id, s.keys[i].field), static_cast<int>(i)) << s.name << "." << s.keys[i].field;
    }
  }

  struct Case {
    Setting setting;
    std::string name;
  };
  namespace S = settings;
  // In("") names the same setting as the plain key, a Subsection without a key prints as section
  // and quoted name, and a default-made Setting has an empty name.
  const Case cases[] = {
      {S::Server::DataDir, "Server.DataDir"},
      // The file's name of a list key, and a key whose messages name it otherwise.
      {S::Server::RVersions, "Server.RVersion"},
      {S::Applications::MaxAppImageSize, "Applications.MaxAppImageSize"},
      // Keys of the shared records, in each section that embeds them.
      {S::OAuth2::RegisterOnFirstLogin, "OAuth2.RegisterOnFirstLogin"},
      {S::Default_LDAP::WebSudoModeDuration, "Default_LDAP.WebSudoModeDuration"},
      {S::LDAP::BindPassword.In("corp"), "LDAP \"corp\".BindPassword"},
      {S::Scheduler::MaxProcesses, "Scheduler.MaxProcesses"},
      {S::Scheduler::MaxProcesses.In(""), "Scheduler.MaxProcesses"},
      {Setting::Subsection(SectionId::Scheduler, "vivra"), "Scheduler \"vivra\""},
      {Setting(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingName(c.setting), c.name);

  const Setting corp = S::LDAP::BindPassword.In("corp");
  // The constant must hold the same KeyInfo pointer that a lookup by name returns.
  EXPECT_EQ(corp.key, FindSection("LDAP")->FindKey("BindPassword"));
  // Is leaves the subsection out of account but not the section, so the corp setting is LDAP's
  // BindPassword and not Default_LDAP's. Equality below also compares the subsection.
  EXPECT_TRUE(corp.Is(S::LDAP::BindPassword));
  EXPECT_FALSE(corp.Is(S::Default_LDAP::BindPassword));
  EXPECT_EQ(corp, S::LDAP::BindPassword.In("corp"));
  EXPECT_FALSE(corp == S::LDAP::BindPassword.In("other"));
  EXPECT_EQ(S::Server::RVersions.Info().field, "RVersions");
}

// An includer of a table defines only the macros it needs: the table supplies the others (the
// refining ones, KEY_AS and KEY_SEP, expand to KEY) and undefines every macro afterwards.
TEST(SchemaTest, TablesExpandWithOnlyTheMacrosAnIncluderDefines) {
  // Multisets are used because several records have a field of the same name, such as Password; a
  // plain set would hide one that is missing or doubled.
  std::multiset<std::string> keys, members;
#define KEY(field, type, def, fl, doc) keys.insert(#field);
#include "config/schema/settings.def"
// KEY has to be defined again here because the table included above undefined it.
#define KEY(field, type, def, fl, doc) keys.insert(#field);
#include "config/schema/settings_shared.def"
#define MEMBER(T, name, fl) members.insert(#name);
#include "config/schema/settings_root.def"
#if defined(KEY) || defined(KEY_AS) || defined(KEY_SEP) || defined(SECTION) || defined(SECTION_KEYS) || \
    defined(RECORD) || defined(RECORD_KEYS) || defined(EMBED) || defined(END_SECTION) ||                 \
    defined(END_RECORD) || defined(MEMBER) || defined(SUBSECTIONS)
  ADD_FAILURE() << "a table left one of its macros defined";
#endif

  // Every key of every record type once, wherever the schema embeds it.
  std::multiset<std::string> wantKeys, wantMembers;
  // A shared record is declared once in its table but appears in the schema once per section that
  // embeds it. Recording the pair of owner and field counts such a key a single time, while equal
  // field names of different records still count separately.
  std::set<std::pair<std::string, std::string>> seen;  // record type, member
  for (const SectionInfo& s : Schema()) {
    // Expects the root table to use MEMBER for exactly the sections whose named is false.
    if (!s.named) wantMembers.insert(std::string(s.name));
    for (const KeyInfo& k : s.keys) {
      std::string owner(k.embedded.empty() ? s.type : k.embedded);
      if (seen.emplace(owner, std::string(k.field)).second) wantKeys.insert(std::string(k.field));
    }
  }
  EXPECT_EQ(keys, wantKeys);
  EXPECT_EQ(members, wantMembers);
}

// Every EncryptedString of the record, as the encrypted-value pass finds them.
TEST(SchemaTest, EncryptedFieldsAreFoundThroughTheDescription) {
  Configuration cfg;
  // Indexing creates the subsection. Without these two lines there would be no corp or gh record
  // to visit, and their passwords would be absent from the expected list.
  cfg.LDAP["corp"];
  cfg.GitCredential["gh"];
  std::vector<std::string> found;
  for (const SectionInfo& s : Schema()) {
    for (const std::string& sub : s.Subsections(cfg)) {
      void* rec = s.Find(cfg, sub);
      for (const KeyInfo& k : s.keys) {
        // The kind must be tested before Ref, because rec is an untyped pointer and the template
        // argument alone says what type lies at the field.
        if (k.kind == Kind::Encrypted) {
          k.Ref<EncryptedString>(rec).SetValue("x");
          found.push_back(SettingName(s, sub, k));
        }
      }
    }
  }
  EXPECT_EQ(util::Sprintf("%v", found),
            "[SMTP.Password Launcher.KubernetesAuthToken Postgres.Password Postgres.InstrumentationPassword "
            "OAuth2.ClientSecret Default_LDAP.BindPassword LDAP \"corp\".BindPassword GitCredential \"gh\".Password]");
  // Reading back through the typed members shows that Ref reached the real fields and not merely
  // that the names were listed.
  EXPECT_EQ(cfg.LDAP["corp"].BindPassword.String(), "x");
  EXPECT_EQ(cfg.OAuth2.ClientSecret.String(), "x");
}

TEST(SchemaTest, ZeroValues) {
  // With the defaults applied, PreloadApps is true and so not zero. CompilationConcurrency still
  // is, because its symbolic default is not worked out by NewConfiguration.
  Configuration cfg = NewConfiguration();
  const SectionInfo* server = FindSection("Server");
  const SectionInfo* smtp = FindSection("SMTP");
  EXPECT_FALSE(server->FindKey("PreloadApps")->IsZero(&cfg.Server));
  EXPECT_TRUE(server->FindKey("EnableSitemap")->IsZero(&cfg.Server));
  EXPECT_TRUE(server->FindKey("RVersion")->IsZero(&cfg.Server));
  EXPECT_TRUE(server->FindKey("CompilationConcurrency")->IsZero(&cfg.Server));
  // Only the location is filled in. An encrypted value without content must still count as zero.
  cfg.SMTP.Password.Location = "SMTP.Password";
  EXPECT_TRUE(smtp->FindKey("Password")->IsZero(&cfg.SMTP));
  EXPECT_FALSE(smtp->FindKey("Port")->IsZero(&cfg.SMTP));
}

TEST(SchemaTest, SetAndGetByName) {
  Configuration cfg;
  ASSERT_TRUE(SetSetting(cfg, "Server", "", "rversion", "/opt/R/4.2"));
  // Setting a list key a second time adds to the list instead of replacing it, so both paths are
  // expected, in call order.
  ASSERT_TRUE(SetSetting(cfg, "server", "", "RVersion", "/opt/R/4.3"));
  EXPECT_EQ(cfg.Server.RVersions, (std::vector<std::string>{"/opt/R/4.2", "/opt/R/4.3"}));
  // The subsection doesn't exist beforehand; setting one of its keys creates it. MinProcesses is
  // not set here, yet the new record is expected to hold -1.
  ASSERT_TRUE(SetSetting(cfg, "Scheduler", "vivra", "MaxProcesses", "5"));
  EXPECT_EQ(cfg.Scheduler.at("vivra").MaxProcesses, 5);
  EXPECT_EQ(cfg.Scheduler.at("vivra").MinProcesses, -1);
  auto got = GetSetting(cfg, "Scheduler", "vivra", "MaxProcesses");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<std::string>{"5"});
  EXPECT_EQ(SetSetting(cfg, "Jobs", "", "MaxCompleted", "many").error().Message(),
            "Jobs.MaxCompleted: invalid integer value \"many\"");
  EXPECT_EQ(SetSetting(cfg, "Jobs", "", "Bogus", "1").error().Message(),
            "Unknown configuration key \"Bogus\" in section \"Jobs\"");
  // Reading differs from writing in this: a subsection that doesn't exist is reported as an error
  // and not created.
  EXPECT_EQ(GetSetting(cfg, "LDAP", "nope", "PageSize").error().Message(),
            "No subsection \"nope\" in section \"LDAP\"");
}

TEST(SchemaTest, TextsOfEachKind) {
  // The wanted texts are the defaults, so the record must come from NewConfiguration and not from
  // a plain Configuration.
  Configuration cfg = NewConfiguration();
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"Server", "PreloadApps", "[true]"},
      {"Server", "EnableSitemap", "[false]"},
      {"Jobs", "MaxCompleted", "[1000]"},
      {"Postgres", "AdvisoryLockId", "[18374646469317]"},
      {"Scheduler", "LoadFactor", "[0.5]"},
      {"Jobs", "OldestCompleted", "[720h0m0s]"},
      {"SMTP", "Port", "[25]"},
      {"Client", "MimeTypePrefix", "[text/ image/ application/pdf]"},
      {"Applications", "DisabledProtocol", "[xdr-streaming xdr-polling]"},
      {"Server", "RVersion", "[]"},
      {"Authentication", "Provider", "[password]"},
      {"Server", "MinVMQuorbitVersion", "[]"},
  };
  for (const Case& c : cases) {
    // Values come back as a list of texts for every kind: a scalar has one element, so false reads
    // "[false]", while an empty list or an unset version has none and reads "[]".
    auto got = GetSetting(cfg, c.section, "", c.key);
    ASSERT_TRUE(got) << c.key;
    EXPECT_EQ(util::Sprintf("%v", *got), c.want) << c.section << "." << c.key;
  }
}

}  // namespace
}  // namespace vmq::config
