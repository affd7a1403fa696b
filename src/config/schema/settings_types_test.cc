/*
 * Pins down how configuration text becomes typed settings: which spellings are accepted, what is
 * stored, the exact error messages, and what a value holds after a failed parse. Most tests are
 * tables of input and expected result run through one loop, so a new case is usually a new row.
 * The enumeration tests parse text, build values directly with FromCanonical, and check that texts
 * and enumerators agree. Later tests cover durations, ports, versions, encrypted strings and the
 * list types. Debug regions are state shared between tests: switching Config on changes error
 * messages, so the fixture that does so switches it off again.
 */
#include "config/schema/settings_types.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "config/schema/audit_log_types.h"
#include "config/schema/saml_types.h"
#include "config/schema/testing.h"
#include "config/schema/uri_id_type.h"

namespace vmq::config {
namespace {

using namespace std::chrono_literals;

// Parses text into a fresh T: the stored text on success, "error: <message>" on failure.
template <class T>
std::string Parse(std::string_view text) {
  // A new value per call keeps table rows independent: nothing stored by one row can show up in
  // the result of the next.
  T v;
  auto st = v.UnmarshalText(text);
  if (!st) return "error: " + st.error().Message();
  return v.Value();
}

// The parser is held as a std::function so that one table can mix rows for different setting
// types, and also rows that use a lambda where the Parse template does not fit.
struct EnumCase {
  const char* what;
  std::function<std::string(std::string_view)> parse;
  const char* input;
  const char* want;  // the stored text, or "error: " and the message
};

// Matching ignores case but does not trim, so "sqlite" gives "SQLite" while " SQLite" is refused.
// Some values are accepted without being advertised: "print" parses as an EmailProvider, yet the
// error for "mailgun" lists just [none SMTP Sendmail]. Types that have internal values alone, such
// as DetectLeaks, say "Allowed internal values" instead.
TEST(EnumerationTest, ParsesToCanonicalFormOrNamesTheAllowedValues) {
  const EnumCase cases[] = {
      {"AuditLogFormat", Parse<AuditLogFormatType>, "csv", "CSV"},
      {"AuditLogFormat", Parse<AuditLogFormatType>, "Json", "JSON"},
      {"AuditLogFormat", Parse<AuditLogFormatType>, "xml",
       "error: invalid AuditLogFormat value 'xml'. Allowed values are [none CSV JSON]"},
      {"AuthProvider", Parse<AuthProvider>, "LDAP", "ldap"},
      {"AuthProvider", Parse<AuthProvider>, "kerberos",
       "error: invalid AuthProvider value 'kerberos'. Allowed values are "
       "[password ldap pam oauth2 proxy saml]"},
      {"ContentListView", Parse<ContentListView>, "Expanded", "expanded"},
      {"DatabaseProvider", Parse<DatabaseProviderType>, "sqlite", "SQLite"},
      {"DatabaseProvider", Parse<DatabaseProviderType>, "postgres", "Postgres"},
      {"DatabaseProvider", Parse<DatabaseProviderType>, " SQLite",
       "error: invalid DatabaseProvider value ' SQLite'. Allowed values are [SQLite Postgres]"},
      {"DatabaseProvider", Parse<DatabaseProviderType>, "",
       "error: invalid DatabaseProvider value ''. Allowed values are [SQLite Postgres]"},
      {"DetectLeaks", Parse<DetectLeaksType>, "PANIC", "panic"},
      {"DetectLeaks", Parse<DetectLeaksType>, "",
       "error: invalid DetectLeaks value ''. Allowed internal values are [warn panic]"},
      {"EmailProvider", Parse<EmailProviderType>, "print", "print"},
      {"EmailProvider", Parse<EmailProviderType>, "smtp", "SMTP"},
      {"EmailProvider", Parse<EmailProviderType>, "mailgun",
       "error: invalid EmailProvider value 'mailgun'. Allowed values are [none SMTP Sendmail]"},
      {"FrameOptions", Parse<FrameOptions>, "sameorigin", "SAMEORIGIN"},
      {"GitProtocol", Parse<GitProtocolType>, "ssh",
       "error: invalid GitProtocol value 'ssh'. Allowed values are [http https]"},
      {"ProcessLog", Parse<ProcessLogType>, "Structured", "structured"},
      {"ProcessLog", Parse<ProcessLogType>, "file",
       "error: invalid ProcessLog value 'file'. Allowed internal values are [none stdout structured]"},
      {"PVersionMatching", Parse<PVersionMatchingType>, "nearest", "nearest"},
      {"PVersionMatching", Parse<PVersionMatchingType>, "closest",
       "error: invalid PVersionMatching value 'closest'. Allowed values are [major-minor exact]"},
      {"RVersionMatching", Parse<RVersionMatchingType>, "nearest", "nearest"},
      {"SAMLIdPProfile", Parse<SAMLIdPProfileType>, "Okta", "okta"},
      {"SAMLNameIDFormat", Parse<SAMLNameIDFormat>, "EMAILADDRESS", "emailAddress"},
      {"SAMLNameIDFormat", Parse<SAMLNameIDFormat>, "", "unspecified"},
      {"SAMLNameIDFormat", Parse<SAMLNameIDFormat>, "email",
       "error: invalid SAMLNameIDFormat value 'email'. Allowed values are "
       "[unspecified transient emailaddress persistent]"},
      {"SAMLSigningMethod", Parse<SAMLSigningMethod>, "SHA256", "sha256"},
      {"SAMLSigningMethod", Parse<SAMLSigningMethod>, "", ""},
      {"SAMLSigningMethod", Parse<SAMLSigningMethod>, "md5",
       "error: invalid SAMLSigningMethod value 'md5'. Allowed values are [sha1 sha256 sha512]"},
      {"SAMLSSOInitiated", Parse<SAMLSSOInitiatedType>, "idpandsp", "IdPAndSP"},
      {"SameSite", Parse<SameSiteOptions>, "", ""},
      {"SameSite", Parse<SameSiteOptions>, "lax", "Lax"},
      {"SameSite", Parse<SameSiteOptions>, "Strict",
       "error: invalid SameSiteOptions value 'Strict'. Allowed values are [None Lax]"},
      {"SMTPSTartTLS", Parse<SMTPSTartTLSType>, "sometimes",
       "error: invalid SMTPSTartTLS value 'sometimes'. Allowed values are [always never detect]"},
      {"SQLiteCache", Parse<SQLiteCacheType>, "Shared", "shared"},
      {"SQLiteCache", Parse<SQLiteCacheType>, "none",
       "error: invalid SQLiteCache value 'none'. Allowed internal values are [private shared]"},
      {"TLSVersion", Parse<TLSVersion>, "1.2", "1.2"},
      {"TLSVersion", Parse<TLSVersion>, "1.4",
       "error: invalid TLSVersion value '1.4'. Allowed values are [1.0 1.1 1.2 1.3]"},
      {"UserInfoEditable", Parse<UserInfoEditableType>, "adminandself", "AdminAndSelf"},
      {"AccessType", Parse<AccessType>, "Everyone", "all"},
      {"AccessType", Parse<AccessType>, "list", "acl"},
      {"AccessType", Parse<AccessType>, "LOGGED-IN", "logged_in"},
      {"AccessType", Parse<AccessType>, " all", "error: ' all' is not a known access type"},
      {"AccessType", Parse<AccessType>, "Nobody", "error: 'Nobody' is not a known access type"},
      {"DefaultAuthRole", Parse<DefaultAuthRole>, "Publisher", "publisher"},
      {"DefaultAuthRole", Parse<DefaultAuthRole>, "viewer", "viewer"},
      {"DefaultAuthRole", Parse<DefaultAuthRole>, "",
       "error: Authorization.DefaultUserRole cannot be empty."},
      {"DefaultAuthRole", Parse<DefaultAuthRole>, "ADMINISTRATOR",
       "error: Authorization.DefaultUserRole cannot be 'administrator'"},
      {"DefaultAuthRole", Parse<DefaultAuthRole>, "guest",
       "error: Unable to parse Authorization.DefaultUserRole: Unrecognized auth role."},
      {"URIIdType", Parse<URIIdType>, "id_and_guid", "ID_AND_GUID"},
      {"URIIdType", Parse<URIIdType>, "guid",
       "error: cannot parse URIIdType string 'guid'; valid values are 'ID_ONLY', 'GUID_ONLY', or "
       "'ID_AND_GUID'"},
      {"VariantURIIdType", Parse<VariantURIIdType>, "key_only", "KEY_ONLY"},
      {"VariantURIIdType", Parse<VariantURIIdType>, "ID_AND_GUID",
       "error: cannot parse VariantURIIdType string 'ID_AND_GUID'; valid values are 'ID_ONLY', "
       "'KEY_ONLY', or 'ID_AND_KEY'"},
  };
  // All rows share this one assertion, so the type name and the input are what identify a failing
  // row.
  for (const auto& c : cases) {
    EXPECT_EQ(c.parse(c.input), c.want) << c.what << " " << util::Quote(c.input);
  }
}

// Each value starts out non-empty on purpose. From a default value, an empty result after the
// failure would not show whether the parse had cleared anything.
TEST(EnumerationTest, FailedParseEmptiesTheValueExceptForURIIdTypes) {
  auto provider = DatabaseProviderType::FromCanonical("Postgres");
  EXPECT_FALSE(provider.UnmarshalText("mysql"));
  EXPECT_EQ(provider.Value(), "");

  auto role = DefaultAuthRole::FromCanonical("publisher");
  EXPECT_FALSE(role.UnmarshalText("administrator"));
  EXPECT_EQ(role.Value(), "");

  auto access = AccessType::FromCanonical("acl");
  EXPECT_FALSE(access.UnmarshalText("some"));
  EXPECT_EQ(access.Value(), "");

  auto name_id = SAMLNameIDFormat::FromCanonical("persistent");
  EXPECT_FALSE(name_id.UnmarshalText("x"));
  EXPECT_EQ(name_id.Value(), "");

  // The two URI id types behave differently from the four above: a refused text leaves the earlier
  // value in place, so "ID_ONLY" survives the attempt to parse "guid".
  auto uri = URIIdType::FromCanonical("ID_ONLY");
  EXPECT_FALSE(uri.UnmarshalText("guid"));
  EXPECT_EQ(uri.Value(), "ID_ONLY");

  auto variant = VariantURIIdType::FromCanonical("KEY_ONLY");
  // Empty text counts as a failure for this type, so it cannot be used to clear a value that is
  // already set.
  EXPECT_FALSE(variant.UnmarshalText(""));
  EXPECT_EQ(variant.Value(), "KEY_ONLY");
}

// The New functions return either the parsed value or an error, so the result is tested before it
// is dereferenced. They follow the same rules as UnmarshalText, including aliases ("anyone"
// becomes "all") and the default for empty text ("" becomes "unspecified").
TEST(EnumerationTest, ConstructorsReturnTheParsedValue) {
  auto db = NewDatabaseProviderType("SQLITE");
  ASSERT_TRUE(db);
  EXPECT_EQ(*db, DatabaseProviderType::FromCanonical("SQLite"));
  EXPECT_EQ(NewDefaultContentListView("x").error().Message(),
            "invalid ContentListView value 'x'. Allowed values are [compact expanded]");
  EXPECT_EQ(NewURIIdType("Id_Only")->Value(), "ID_ONLY");
  EXPECT_EQ(NewAccessType("anyone")->Value(), "all");
  EXPECT_EQ(NewSAMLNameIDFormat("")->Value(), "unspecified");
}

TEST(EnumerationTest, ListsAndDisplayNames) {
  // The vectors are compared in order, and that order is also the one users see in error messages,
  // so rearranging a table changes visible text.
  EXPECT_EQ(AccessType::Enumerate(), (std::vector<std::string>{"all", "logged_in", "acl"}));
  // These are alternative spellings. Parsing one stores the public value it stands for, for
  // example "list" becomes "acl", but FromCanonical keeps the alias as written.
  EXPECT_EQ(AccessType::EnumerateInternal(),
            (std::vector<std::string>{"everyone", "anyone", "logged-in", "access-control-list",
                                      "list"}));
  // The single internal value is the empty text, which is why parsing "" succeeds for
  // SameSiteOptions.
  EXPECT_EQ(SameSiteOptions::EnumerateInternal(), (std::vector<std::string>{""}));
  EXPECT_EQ(DisplayNameOf("SMTPSTartTLSType"), "SMTPSTartTLS");
  EXPECT_EQ(DisplayNameOf("AuditLogFormatType"), "AuditLogFormat");
  // One trailing "Type" is cut, not all of them, and a name without that ending, such as
  // "FrameOptions", is left alone.
  EXPECT_EQ(DisplayNameOf("TypeTypeType"), "TypeType");
  EXPECT_EQ(DisplayNameOf("FrameOptions"), "FrameOptions");
  EXPECT_EQ(SMTPSTartTLSType::DisplayName(), "SMTPSTartTLS");
}

// String() and Value() can differ. The lower-case form is the one listed in error messages, where
// the allowed values include "emailaddress", while the stored value keeps its capital A.
TEST(EnumerationTest, TextFormIsLowerCaseForSAMLTypes) {
  EXPECT_EQ(SAMLNameIDFormat::FromCanonical("emailAddress").String(), "emailaddress");
  EXPECT_EQ(SAMLNameIDFormat::FromCanonical("emailAddress").Value(), "emailAddress");
  EXPECT_EQ(SAMLSigningMethod::FromCanonical("sha512").String(), "sha512");
  EXPECT_EQ(DatabaseProviderType::FromCanonical("SQLite").String(), "SQLite");
}

// Values are built with FromCanonical here because it takes a text as it stands. That allows empty
// and unlisted texts to reach the operations, which parsing would refuse for some of these types.
TEST(EnumerationTest, Operations) {
  EXPECT_FALSE(AuditLogFormatType::FromCanonical("none").IsRequiresOutput());
  EXPECT_TRUE(AuditLogFormatType::FromCanonical("CSV").IsRequiresOutput());
  EXPECT_TRUE(AuditLogFormatType::FromCanonical("JSON").IsRequiresOutput());

  EXPECT_EQ(DatabaseProviderType::FromCanonical("SQLite").Name(), "sqlite3");
  EXPECT_EQ(DatabaseProviderType::FromCanonical("Postgres").Name(), "postgres");
  // An unset provider is treated as Postgres, so code that calls Name() without checking for an
  // unset value still gets a driver name.
  EXPECT_EQ(DatabaseProviderType().Name(), "postgres");
  EXPECT_EQ(AuthProvider::FromCanonical("saml").Name(), "saml");
  EXPECT_EQ(NewDefaultAuthRole("PUBLISHER")->AuthRole(), authroles::AuthRolePublisher);
  EXPECT_EQ(NewPVersionMatchingType("Nearest")->Matching(), versioning::MatchingNearest);
  EXPECT_EQ(NewRVersionMatchingType("EXACT")->Matching(), versioning::MatchingExact);

  // The last row shows that an unset value permits neither side to initiate.
  struct SSOCase {
    const char* value;
    bool idp, sp;
  } sso[] = {{"IdP", true, false}, {"SP", false, true}, {"IdPAndSP", true, true}, {"", false, false}};
  for (const auto& c : sso) {
    auto v = SAMLSSOInitiatedType::FromCanonical(c.value);
    EXPECT_EQ(v.CanIdPInitiate(), c.idp) << c.value;
    EXPECT_EQ(v.CanSPInitiate(), c.sp) << c.value;
  }

  // The field "other" stands for GUID in the first table and for key in the second, which lets
  // both URI id types share this struct.
  struct UriCase {
    const char* value;
    bool id, other;
  } uri[] = {{"ID_ONLY", true, false}, {"GUID_ONLY", false, true}, {"ID_AND_GUID", true, true},
             {"", false, false}};
  for (const auto& c : uri) {
    auto v = URIIdType::FromCanonical(c.value);
    EXPECT_EQ(v.IsIdAllowed(), c.id) << c.value;
    EXPECT_EQ(v.IsGuidAllowed(), c.other) << c.value;
  }
  // "ID_AND_GUID" belongs to the other URI id type. Here it is an unlisted text and allows
  // nothing, not even the id, so permission does not come from finding "ID" inside the text.
  UriCase variant[] = {{"ID_ONLY", true, false}, {"KEY_ONLY", false, true},
                       {"ID_AND_KEY", true, true}, {"ID_AND_GUID", false, false}};
  for (const auto& c : variant) {
    auto v = VariantURIIdType::FromCanonical(c.value);
    EXPECT_EQ(v.IsIdAllowed(), c.id) << c.value;
    EXPECT_EQ(v.IsKeyAllowed(), c.other) << c.value;
  }

  // The numbers are the TLS protocol version codes, rising by one from 0x0301 for 1.0 to 0x0304
  // for 1.3. An unset value gives 0, which matches none of them.
  struct TLSCase {
    const char* value;
    std::uint16_t version;
  } tls[] = {{"1.0", 0x0301}, {"1.1", 0x0302}, {"1.2", 0x0303}, {"1.3", 0x0304}, {"", 0}};
  for (const auto& c : tls) EXPECT_EQ(TLSVersion::FromCanonical(c.value).Version(), c.version);

  // Unset and "None" are different outcomes: unset leaves the attribute out, while "None" asks for
  // SameSite=None explicitly.
  EXPECT_EQ(SameSiteOptions().CookieValue(), CookieSameSite::kNoAttribute);
  EXPECT_EQ(SameSiteOptions::FromCanonical("Lax").CookieValue(), CookieSameSite::kLax);
  EXPECT_EQ(SameSiteOptions::FromCanonical("None").CookieValue(), CookieSameSite::kNone);
}

// Offers a type name but neither list of values, which is the condition the death test below
// needs. The name also shows that the message uses the form without "Type".
struct NotAnEnumType {
  static constexpr std::string_view kTypeName = "NotAnEnumType";
};

// The threadsafe style runs the death statement in a newly started copy of the test program
// instead of continuing after a plain fork. The expected text is a pattern matched against what
// the child writes to standard error.
TEST(EnumerationDeathTest, ProgrammingErrorsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // FromCanonical accepts "Strict" without complaint. The exit comes later, when CookieValue finds
  // no cookie setting for it.
  EXPECT_EXIT(SameSiteOptions::FromCanonical("Strict").CookieValue(), testing::ExitedWithCode(1),
              "invalid SameSite value Strict");
  EXPECT_EXIT((void)CaseInsensitiveValueInEnum("x", NotAnEnumType{}), testing::ExitedWithCode(1),
              "NotAnEnum is not an enumeration type. Required interfaces: PublicEnumerator or "
              "InternalEnumerator.");
}

// Each listed text has an enumerator of its own, and the enumerator gives the text back.
template <class T>
void EnumeratorsMatchTheTexts() {
  // The assertions below are the same source lines for all types, so the trace is what tells which
  // instantiation failed.
  SCOPED_TRACE(T::kTypeName);
  // One set serves both lists, so a public and an internal text that share an enumerator are
  // caught as well as two texts of the same list.
  std::set<typename T::Code> codes;
  // Taking these addresses requires both functions to return references; returning vectors by
  // value would not compile. Held values appear in neither list and so are not visited here.
  for (const auto* list : {&T::Enumerate(), &T::EnumerateInternal()}) {
    for (const std::string& text : *list) {
      const T v = T::FromCanonical(text);
      // Goes full circle, from text to enumerator and back to a value, first comparing whole
      // values and then the text itself.
      EXPECT_EQ(T(v.Get()), v) << text;
      EXPECT_EQ(T(v.Get()).Value(), text);
      EXPECT_TRUE(codes.insert(v.Get()).second) << text << " shares its enumerator";
      // Ties the unset enumerator to the empty text in both directions: a non-empty text must not
      // map to kUnset, and a listed empty text must.
      EXPECT_EQ(v.Get() == T::kUnset, text.empty()) << text;
    }
  }
  EXPECT_EQ(T().Get(), T::kUnset);
  EXPECT_EQ(T(T::kUnset).Value(), "");
}

// The types are listed by hand, so a new enumeration type gets these checks only once it has a
// line here.
TEST(EnumerationTest, EnumeratorsAndTextsComeFromOneTable) {
  EnumeratorsMatchTheTexts<AuditLogFormatType>();
  EnumeratorsMatchTheTexts<AuthProvider>();
  EnumeratorsMatchTheTexts<AccessType>();
  EnumeratorsMatchTheTexts<ContentListView>();
  EnumeratorsMatchTheTexts<DatabaseProviderType>();
  EnumeratorsMatchTheTexts<DefaultAuthRole>();
  EnumeratorsMatchTheTexts<DetectLeaksType>();
  EnumeratorsMatchTheTexts<EmailProviderType>();
  EnumeratorsMatchTheTexts<FrameOptions>();
  EnumeratorsMatchTheTexts<GitProtocolType>();
  EnumeratorsMatchTheTexts<ProcessLogType>();
  EnumeratorsMatchTheTexts<PVersionMatchingType>();
  EnumeratorsMatchTheTexts<RVersionMatchingType>();
  EnumeratorsMatchTheTexts<SAMLIdPProfileType>();
  EnumeratorsMatchTheTexts<SAMLNameIDFormat>();
  EnumeratorsMatchTheTexts<SAMLSigningMethod>();
  EnumeratorsMatchTheTexts<SAMLSSOInitiatedType>();
  EnumeratorsMatchTheTexts<SameSiteOptions>();
  EnumeratorsMatchTheTexts<SMTPSTartTLSType>();
  EnumeratorsMatchTheTexts<SQLiteCacheType>();
  EnumeratorsMatchTheTexts<TLSVersion>();
  EnumeratorsMatchTheTexts<URIIdType>();
  EnumeratorsMatchTheTexts<UserInfoEditableType>();
  EnumeratorsMatchTheTexts<VariantURIIdType>();

  // Parsing stores the enumerator; the unset value and the parsed empty SameSite are one value.
  EXPECT_EQ(*NewAuthProvider("SAML"), AuthProvider::kSAML);
  EXPECT_NE(*NewAuthProvider("ldap"), AuthProvider::kSAML);
  EXPECT_EQ(*NewTLSVersion("1.2"), TLSVersion::kTLS1_2);
  EXPECT_EQ(*NewSAMLNameIDFormat(""), SAMLNameIDFormat::kUnspecified);
  EXPECT_EQ(*NewSameSiteOptions(""), SameSiteOptions());
  // Parsing an alias stores the enumerator of its public value, so callers can compare with kAll
  // without knowing the spellings.
  EXPECT_EQ(*NewAccessType("Everyone"), AccessType::kAll);
  // Written as an assignment-style initialization on purpose: it compiles only while the
  // conversion from enumerator to value is implicit.
  AuthProvider assigned = AuthProvider::kProxy;
  EXPECT_EQ(assigned.Value(), "proxy");
  EXPECT_EQ(assigned.Name(), "proxy");
}

// A held value is one the program stores and no input gives; a text outside the table stays as
// it is and equals no enumerator.
TEST(EnumerationTest, HeldAndUnlistedValues) {
  const auto provider = UserInfoEditableType::FromCanonical("Provider");
  EXPECT_EQ(provider, UserInfoEditableType::kProvider);
  EXPECT_EQ(UserInfoEditableType(UserInfoEditableType::kProvider).Value(), "Provider");
  // Even the right word is refused as input, and neither the message nor the two lists below
  // mention it. A held value enters through FromCanonical or its enumerator.
  EXPECT_EQ(NewUserInfoEditableType("provider").error().Message(),
            "invalid UserInfoEditable value 'provider'. Allowed values are [Admin AdminAndSelf]");
  EXPECT_EQ(UserInfoEditableType::Enumerate(), (std::vector<std::string>{"Admin", "AdminAndSelf"}));
  EXPECT_TRUE(UserInfoEditableType::EnumerateInternal().empty());

  const auto strict = SameSiteOptions::FromCanonical("Strict");
  EXPECT_EQ(strict.Value(), "Strict");
  EXPECT_EQ(strict, SameSiteOptions::FromCanonical("Strict"));
  // Unlisted texts are told apart by their text. If comparison looked at enumerators alone,
  // "Strict" and "Stricter" could come out equal.
  EXPECT_NE(strict, SameSiteOptions::FromCanonical("Stricter"));
  // kUnset is in the loop because an unlisted text must not pass for an unset value either.
  for (auto code : {SameSiteOptions::kUnset, SameSiteOptions::kNone, SameSiteOptions::kLax}) {
    EXPECT_NE(strict, code);
    EXPECT_NE(strict, SameSiteOptions(code));
  }
  // Parsing over an unlisted value has to replace its text as well as its enumerator; a leftover
  // "Strict" would break both checks below.
  SameSiteOptions parsed = strict;
  ASSERT_TRUE(parsed.UnmarshalText("lax"));
  EXPECT_EQ(parsed, SameSiteOptions::kLax);
  EXPECT_EQ(parsed.Value(), "Lax");
}

TEST(EnumerationDeathTest, AVocabularyOutOfOrderStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using enum EnumVocabulary::Visibility;
  // Codes must follow one another without a gap. After 1 the table expects 2, so the row with 3
  // stops the program and is the one named.
  EXPECT_EXIT(EnumVocabulary("DemoType", {{1, "a", kPublic}, {3, "b", kPublic}}), testing::ExitedWithCode(1),
              "DemoType: value 'b' is out of the table's order");
  // The row with code 0 holds the empty text and may stand between the others; leaving it aside,
  // the codes run 1, 2, 3. The rows cover all three visibilities, so the lookups below can be
  // compared.
  const EnumVocabulary fine("DemoType", {{1, "a", kPublic}, {0, "", kInternal}, {2, "B", kInternal}, {3, "c", kHeld}});
  EXPECT_EQ(fine.DisplayName(), "Demo");
  EXPECT_EQ(fine.Public(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(fine.Internal(), (std::vector<std::string>{"", "B"}));
  EXPECT_EQ(fine.Text(3), "c");
  // A code outside the table yields empty text rather than stopping the program.
  EXPECT_EQ(fine.Text(9), "");
  // CodeOf finds held values, while FindExact and Match do not. Code that handles user input must
  // therefore go through the latter two, or held values would become accepted input.
  EXPECT_EQ(fine.CodeOf("c"), 3);
  EXPECT_EQ(fine.FindExact("c"), std::nullopt);
  EXPECT_EQ(fine.FindExact("B"), 2);
  // Match ignores case, so "b" finds the row "B" with code 2. The form function passed in leaves
  // the texts unchanged.
  EXPECT_EQ(*fine.Match("b", detail::IdentityTextForm), 2);
  EXPECT_EQ(*fine.Match("", detail::IdentityTextForm), 0);
  EXPECT_EQ(fine.Match("C", detail::IdentityTextForm).error().Message(),
            "invalid Demo value 'C'. Allowed values are [a]");
}

TEST(EnumerationTest, OptionSetOfDetectLeaksAndProcessLog) {
  DetectLeaksType leaks;
  ASSERT_TRUE(leaks.Set("Warn"));
  EXPECT_EQ(leaks.String(), "warn");
  // Set follows the same rule as UnmarshalText: a refused text clears the earlier "warn" instead
  // of keeping it.
  EXPECT_FALSE(leaks.Set("all"));
  EXPECT_EQ(leaks.String(), "");
  ProcessLogType log;
  ASSERT_TRUE(log.Set("STDOUT"));
  EXPECT_EQ(log.String(), "stdout");
}

// The expected value is checked for failing rows too, because what a failed parse leaves behind
// depends on where it failed.
struct DurationCase {
  const char* text;
  std::chrono::nanoseconds want;  // the stored value afterwards, starting from 5s
  const char* error;              // nullptr when it parses
};

// The text before the first "d" is read as a decimal number of days, and the rest as a span that
// is added. "1.5d" is 1.5 times 24h, or 36h, and "1d12h30m" is 24h plus 12h30m. Without a "d" the
// whole text is a span.
TEST(DurationTest, ParsesSpansAndDays) {
  // The limits come from counting nanoseconds in 64 bits. The largest span ends in .854775807s,
  // and one nanosecond more is refused, while the negative side reaches .854775808s. "200000d"
  // would be 4,800,000h, beyond the limit of about 2,562,047h, so it is reported as a bad day
  // count.
  const DurationCase cases[] = {
      {"7d", 168h, nullptr},
      {"30d", 720h, nullptr},
      {"1.5d", 36h, nullptr},
      {"1d12h", 36h, nullptr},
      {"1d", 24h, nullptr},
      {"0d", 0s, nullptr},
      {".5d", 12h, nullptr},
      {"-1d", -24h, nullptr},
      {"1d12h30m", 36h + 30min, nullptr},
      {"1d12hd5h", 36h, nullptr},  // pieces after the second "d" are ignored
      {"0", 0s, nullptr},
      {"-0", 0s, nullptr},
      {"45s", 45s, nullptr},
      {"1h30m", 90min, nullptr},
      {"2.5s", 2500ms, nullptr},
      {"-15m", -15min, nullptr},
      {"+15m", 15min, nullptr},
      {"1.5h", 90min, nullptr},
      {"100ms", 100ms, nullptr},
      {"250us", 250us, nullptr},
      {"250\u00b5s", 250us, nullptr},
      {"7ns", 7ns, nullptr},
      {"1h0m0.25s", 1h + 250ms, nullptr},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX), nullptr},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN), nullptr},
      // A bad text without days sets zero.
      {"10", 0s, "missing unit in duration \"10\""},
      {"", 0s, "invalid duration \"\""},
      {"1x", 0s, "unknown unit \"x\" in duration \"1x\""},
      {"1h 30m", 0s, "unknown unit \"h \" in duration \"1h 30m\""},
      {".s", 0s, "invalid duration \".s\""},
      {"2562047h47m16.854775808s", 0s, "invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999h", 0s, "invalid duration \"99999999999999999999h\""},
      // A bad day count leaves the value unchanged.
      {"d", 5s, "invalid day count \"\" in duration \"d\""},
      {"xd", 5s, "invalid day count \"x\" in duration \"xd\""},
      {"1e2d", 5s, "invalid day count \"1e2\" in duration \"1e2d\""},
      {"1.2.3d", 5s, "invalid day count \"1.2.3\" in duration \"1.2.3d\""},
      {"200000d", 5s, "invalid day count \"200000\" in duration \"200000d\""},
      // A bad rest leaves the days alone.
      {"1d2x", 24h, "unknown unit \"x\" in duration \"2x\""},
      {"1d12", 24h, "missing unit in duration \"12\""},
  };
  for (const auto& c : cases) {
    // Starting at 5s makes the three failure results distinguishable: 0s means cleared, 5s means
    // untouched, and 24h means the days were stored before the rest failed.
    Duration d(5s);
    auto st = d.UnmarshalText(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.text << ": " << st.error().Message();
    } else {
      // The conditional avoids asking a successful result for its error, so an unexpected success
      // shows up as "no error" in the comparison.
      EXPECT_EQ(st ? std::string("no error") : st.error().Message(), c.error) << c.text;
    }
    EXPECT_EQ(d.Value(), c.want) << c.text;
  }
}

TEST(DurationTest, SetStringAndValue) {
  Duration d;
  EXPECT_EQ(d.String(), "0s");
  ASSERT_TRUE(d.Set("7d"));
  // Hours are the largest unit printed, so seven days come back as 168h0m0s and not in the form
  // they were written.
  EXPECT_EQ(d.String(), "168h0m0s");
  EXPECT_EQ(d.Get(), Duration(168h));
  // Set replaces the earlier value; the 168h from before are not added to the 90 minutes.
  ASSERT_TRUE(d.Set("90m"));
  EXPECT_EQ(d.String(), "1h30m0s");
  EXPECT_EQ(ParseSpan("1500us").value(), 1500us);
}

// There are two kinds of failure. A text that reads as a number but lies outside 1 to 65535, such
// as "-1", is called not valid, while one that cannot be read, including a number with too many
// digits, is called invalid and quoted.
TEST(PortNumberTest, AcceptsOneTo65535) {
  struct Case {
    const char* text;
    int want;  // starting from 8080
    const char* error;
  } cases[] = {
      {"25", 25, nullptr},
      {"65535", 65535, nullptr},
      {"1", 1, nullptr},
      {"+443", 443, nullptr},
      {"0", 8080, "0 is not a valid port number"},
      {"65536", 8080, "65536 is not a valid port number"},
      {"-1", 8080, "-1 is not a valid port number"},
      {"smtp", 8080, "invalid port number 'smtp'"},
      {"", 8080, "invalid port number ''"},
      {" 25", 8080, "invalid port number ' 25'"},
      {"25x", 8080, "invalid port number '25x'"},
      {"+-2", 8080, "invalid port number '+-2'"},
      {"99999999999999999999", 8080, "invalid port number '99999999999999999999'"},
  };
  for (const auto& c : cases) {
    // No accepted row expects 8080, so finding it afterwards shows that a refused text left the
    // port unchanged.
    PortNumber p(8080);
    auto st = p.UnmarshalText(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.text;
    } else {
      EXPECT_EQ(st ? std::string("no error") : st.error().Message(), c.error) << c.text;
    }
    EXPECT_EQ(p.Value(), c.want) << c.text;
  }
  EXPECT_EQ(PortNumber(2003).String(), "2003");
}

TEST(VersionTest, ParsesDottedVersions) {
  Version v;
  EXPECT_FALSE(v.IsSet());
  EXPECT_EQ(v.String(), "");

  ASSERT_TRUE(v.Set("1.8.4"));
  EXPECT_TRUE(v.IsSet());
  EXPECT_EQ(v.String(), "1.8.4");
  EXPECT_EQ(v.Parts(), (std::vector<std::int64_t>{1, 8, 4}));

  // A dash separates parts just as a dot does, which makes the 4 a fourth part, read by Rev().
  ASSERT_TRUE(v.UnmarshalText("1.2.3-4"));
  EXPECT_EQ(v.Major(), 1);
  EXPECT_EQ(v.Minor(), 2);
  EXPECT_EQ(v.Patch(), 3);
  EXPECT_EQ(v.Rev(), 4);
  // Asking for a part past the end gives 0, so short versions can be read without checking their
  // length first.
  EXPECT_EQ(v.Part(7), 0);
  Version older;
  ASSERT_TRUE(older.Set("1.2.3"));
  // "1.2.3" sorts before "1.2.3-4", as shown by the result -1.
  EXPECT_EQ(util::CompareVersions(older.Parsed(), v.Parsed()), -1);

  // An empty piece between two dots is skipped in the parts but kept in the text, so String()
  // returns what was configured.
  ASSERT_TRUE(v.Set("1..2"));
  EXPECT_EQ(v.String(), "1..2");
  EXPECT_EQ(v.Parts(), (std::vector<std::int64_t>{1, 2}));

  EXPECT_EQ(v.Set("1.x").error().Message(), "Unable to parse version: '1.x'");
  EXPECT_EQ(v.String(), "1..2");  // a failed parse keeps the previous value
  // The second piece exceeds the largest 64-bit signed number, 9223372036854775807, and is refused
  // rather than wrapped or cut off.
  EXPECT_EQ(v.Set("1.99999999999999999999").error().Message(),
            "Unable to parse version: '1.99999999999999999999'");
  // A sign without digits is refused, while "+1.2" further down is accepted and gives 1 as its
  // major part.
  EXPECT_EQ(v.Set("1.+").error().Message(), "Unable to parse version: '1.+'");

  ASSERT_TRUE(v.Set("+1.2"));
  EXPECT_EQ(v.Major(), 1);
  // Empty text is a successful parse that clears the version, unlike "1.x", which fails and keeps
  // the old one.
  ASSERT_TRUE(v.Set(""));
  EXPECT_FALSE(v.IsSet());
  EXPECT_EQ(v, Version());
}

TEST(EncryptedStringTest, KeepsTheConfiguredText) {
  EncryptedString s;
  EXPECT_FALSE(s.IsSet());
  // Blanks at both ends are kept, since they may be part of the secret.
  ASSERT_TRUE(s.UnmarshalText("  plain secret  "));
  EXPECT_TRUE(s.IsSet());
  EXPECT_EQ(s.String(), "  plain secret  ");
  s.Location = "SMTP.Password";

  // The first call takes the notice and later calls return false, so a caller can warn once per
  // value. A copy carries the taken state along, so copying a configuration does not repeat the
  // warning.
  EXPECT_TRUE(s.TakeNotice());
  EXPECT_FALSE(s.TakeNotice());
  EncryptedString copy = s;
  EXPECT_FALSE(copy.TakeNotice());
  EXPECT_EQ(copy.Location, "SMTP.Password");
  s.SetValue("other");
  EXPECT_TRUE(s.TakeNotice());  // a new value gets its own notice

  EncryptedString located;
  located.Location = "LDAP.BindPassword";
  // Location is left out of the comparison: a value that has just a location still equals an empty
  // one.
  EXPECT_EQ(located, EncryptedString());
  EXPECT_NE(copy, s);
}

using DebugLogTest = CapturedLog;

// Three successful parses leave two regions. "Connection" is stored as "proxy", the plain "proxy"
// that follows is a duplicate and adds nothing, and "SUBSCRIPTIONS" is stored as "recipients".
TEST_F(DebugLogTest, DeprecatedNamesWarnAndMapOntoTheirSuccessors) {
  DebugLogType log;
  ASSERT_TRUE(log.UnmarshalText("Connection"));
  ASSERT_TRUE(log.UnmarshalText("proxy"));
  ASSERT_TRUE(log.UnmarshalText("SUBSCRIPTIONS"));
  EXPECT_EQ(log.Values(), (std::vector<std::string>{"proxy", "recipients"}));
  const std::string lines = Lines();
  EXPECT_NE(lines.find(" Warning: The Debug.Log 'connection' value is deprecated. Please use "
                       "'proxy' instead.\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" Warning: The Debug.Log 'subscriptions' value is deprecated. Please use "
                       "'recipients' instead.\n"),
            std::string::npos)
      << lines;
  // Exactly two lines shows that the current name "proxy" is accepted without a warning.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

TEST_F(DebugLogTest, SetAddsBlankSeparatedRegionsUntilOneFails) {
  DebugLogType log;
  ASSERT_TRUE(log.Set("config ldap"));
  EXPECT_EQ(log.String(), "config ldap");
  // Set adds to what is already there, and "LDAP" matches the stored "ldap", so just worker.events
  // is new.
  ASSERT_TRUE(log.Set("LDAP worker.events"));
  EXPECT_EQ(log.String(), "config ldap worker.events");

  DebugLogType partial;
  // Pieces are stored one at a time. "config" is kept, "bogus" stops the loop, and "ldap" is not
  // reached, so a failed Set can leave the list changed.
  auto st = partial.Set("config bogus ldap");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with(
      "invalid DebugLog value 'bogus'. Allowed internal values are [config app-visibility "))
      << st.error().Message();
  EXPECT_EQ(partial.Values(), (std::vector<std::string>{"config"}));

  DebugLogType empty;
  EXPECT_FALSE(empty.Set(""));
  EXPECT_FALSE(empty.Set("config  ldap"));  // the empty piece between two blanks fails
  EXPECT_EQ(empty.Values(), (std::vector<std::string>{"config"}));
  // UnmarshalText does not split at blanks, so the whole text is looked up as a single region name
  // and fails.
  EXPECT_FALSE(empty.UnmarshalText("config ldap"));
  EXPECT_EQ(Lines(), "");
}

// The result follows the order in which the regions were configured, not the order of the
// enumerators.
TEST_F(DebugLogTest, ProductRegionsFollowElementOrder) {
  DebugLogType log;
  ASSERT_TRUE(log.Set("saml config launcher-jobs"));
  EXPECT_EQ(log.ProductRegions(),
            (std::vector<debug::ProductRegion>{debug::ProductRegion::SAML, debug::ProductRegion::Config,
                                               debug::ProductRegion::LauncherJobs}));
  EXPECT_EQ(DebugLogType().ProductRegions(), std::vector<debug::ProductRegion>{});
}

// Switches the Config debug region on for one test (InitLog announces it on the standard log).
class ConfigRegionOn : public CapturedLog {
 protected:
  // The log capture is set up first so that the line InitLog writes lands in the captured log.
  void SetUp() override {
    CapturedLog::SetUp();
    const debug::ProductRegion on[] = {debug::ProductRegion::Config};
    debug::InitLog(on);
  }
  // Undoes SetUp in reverse order. Regions left on would lengthen the error messages that other
  // tests in this program compare word for word.
  void TearDown() override {
    debug::InitLog({});
    CapturedLog::TearDown();
  }
};

// With the Config region on, a type with both public and internal values appends the internal
// list, so the same "mailgun" that failed earlier now also reports [print]. For SameSite that list
// prints as [] because its one entry is the empty text.
TEST_F(ConfigRegionOn, ErrorsNameInternalValuesToo) {
  const EnumCase cases[] = {
      {"EmailProvider", Parse<EmailProviderType>, "mailgun",
       "error: invalid EmailProvider value 'mailgun'. Allowed values are [none SMTP Sendmail], "
       "internal values are [print]"},
      {"SameSite", Parse<SameSiteOptions>, "Strict",
       "error: invalid SameSiteOptions value 'Strict'. Allowed values are [None Lax], internal "
       "values are []"},
      {"PVersionMatching", Parse<PVersionMatchingType>, "x",
       "error: invalid PVersionMatching value 'x'. Allowed values are [major-minor exact], "
       "internal values are [nearest]"},
      {"DisabledProtocols", [](std::string_view t) {
         // The list type is read through String(), not Value(), so a lambda takes the place of the
         // Parse template while giving the same "error: " form.
         DisabledProtocolsType l;
         auto st = l.UnmarshalText(t);
         return st ? l.String() : "error: " + st.error().Message();
       },
       "flash",
       "error: invalid DisabledProtocols value 'flash'. Allowed values are [websocket "
       "xhr-streaming iframe-eventsource iframe-htmlfile xhr-polling iframe-xhr-polling "
       "jsonp-polling], internal values are [xdr-streaming xdr-polling]"},
      // Types with one list keep their message.
      {"AuditLogFormat", Parse<AuditLogFormatType>, "xml",
       "error: invalid AuditLogFormat value 'xml'. Allowed values are [none CSV JSON]"},
      {"DetectLeaks", Parse<DetectLeaksType>, "",
       "error: invalid DetectLeaks value ''. Allowed internal values are [warn panic]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.parse(c.input), c.want) << c.what << " " << util::Quote(c.input);
  }
}

// UnmarshalText takes one protocol per call. Case is ignored, blanks and tabs around the name are
// trimmed, and a repeated protocol is not added twice, so three calls leave two entries.
TEST(DisabledProtocolsTest, FileLinesAddOneProtocolEachAndSetSplitsAtCommas) {
  DisabledProtocolsType list;
  ASSERT_TRUE(list.UnmarshalText("websocket"));
  ASSERT_TRUE(list.UnmarshalText("WebSocket"));
  ASSERT_TRUE(list.UnmarshalText(" xdr-polling\t"));
  EXPECT_EQ(list.Values(), (std::vector<std::string>{"websocket", "xdr-polling"}));

  // A comma is not a separator here, so the text is looked up as one name, although both halves
  // would be valid alone. The failure leaves the list as it was.
  auto st = list.UnmarshalText("websocket,xhr-polling");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "invalid DisabledProtocols value 'websocket,xhr-polling'. Allowed values are "
            "[websocket xhr-streaming iframe-eventsource iframe-htmlfile xhr-polling "
            "iframe-xhr-polling jsonp-polling]");
  EXPECT_EQ(list.String(), "websocket,xdr-polling");

  DisabledProtocolsType set;
  ASSERT_TRUE(set.Set("websocket, xhr-polling"));
  EXPECT_EQ(set.String(), "websocket,xhr-polling");
  // As with the debug regions, pieces before the bad one stay: jsonp-polling is added, bogus
  // fails, and iframe-htmlfile is not reached.
  EXPECT_FALSE(set.Set("jsonp-polling,bogus,iframe-htmlfile"));
  EXPECT_EQ(set.String(), "websocket,xhr-polling,jsonp-polling");

  // The given list serves as the starting point for a new one. The check on "set" below shows that
  // the original is not changed.
  auto added = NewDisabledProtocolsType("XHR-Streaming", set);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->String(), "websocket,xhr-polling,jsonp-polling,xhr-streaming");
  EXPECT_EQ(set.String(), "websocket,xhr-polling,jsonp-polling");
}

// No trimming, splitting or removal of duplicates takes place: the repeated path is stored twice,
// and " b, c " stays one entry with its blanks and comma.
TEST(StringArrayTest, SetAppendsUnchanged) {
  stringArray files;
  ASSERT_TRUE(files.Set("/etc/a.gcfg"));
  ASSERT_TRUE(files.Set("/etc/a.gcfg"));
  ASSERT_TRUE(files.Set(" b, c "));
  EXPECT_EQ(files.Values(), (std::vector<std::string>{"/etc/a.gcfg", "/etc/a.gcfg", " b, c "}));
}

}  // namespace
}  // namespace vmq::config
