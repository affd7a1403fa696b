#include "vmqadmin/value_text.h"

#include <gtest/gtest.h>

#include <random>

#include "util/crypt/base64.h"

namespace vmq::vmqadmin {
namespace {

using config::Severity;

TEST(ValueTextTest, FindsAValueCutAtACommentCharacter) {
  struct Case {
    const char* statement;
    bool secret;
    std::string message;  // "" for none
    std::string suggestion;
  };
  const Case cases[] = {
      {"Password = pa;ss#word", false,
       "the value is cut at the unquoted \";\", which starts a comment: the setting gets \"pa\"",
       "write Password = \"pa;ss#word\""},
      {"Password = pa;ss#word", true,
       "the value is cut at an unquoted \";\", which starts a comment: the setting gets only the part before it",
       "write the whole value in double quotes"},
      {"Address = https://x.example/#/board", false,
       "the value is cut at the unquoted \"#\", which starts a comment: the setting gets \"https://x.example/\"",
       "write Address = \"https://x.example/#/board\""},
      {"  Address=https://x.example/#/board   ; the team's board", false,
       "the value is cut at the unquoted \"#\", which starts a comment: the setting gets \"https://x.example/\"",
       "write Address = \"https://x.example/#/board\""},
      {"Listen = :3939;main port", false,
       "the value is cut at the unquoted \";\", which starts a comment: the setting gets \":3939\"",
       "write Listen = \":3939;main port\""},
      {"Password = \"pa;ss\"#word", false,
       "the value is cut at the unquoted \"#\", which starts a comment: the setting gets \"pa;ss\"",
       "write Password = \"pa;ss#word\""},
      {"Greeting = say \"a \\\"b\\\"\";now", false,
       "the value is cut at the unquoted \";\", which starts a comment: the setting gets \"say a \\\"b\\\"\"",
       "write Greeting = \"say a \\\"b\\\";now\""},
      {"Value = a\tb#c", false, "the value is cut at the unquoted \"#\", which starts a comment: the setting gets \"a\\tb\"",
       "write Value = \"a\\tb#c\""},
      {"Address = x;y\r\nNext = 1\n", false,
       "the value is cut at the unquoted \";\", which starts a comment: the setting gets \"x\"",
       "write Address = \"x;y\""},
      {"Password = pa \\\n ss;word\nNext = 1\n", false,  // the value goes on on the next line
       "the value is cut at the unquoted \";\", which starts a comment: the setting gets \"pa  ss\"",
       "write Password = \"pa  ss;word\""},
      // Comments that are meant, and statements that hold no cut value.
      {"Listen = :3939 ; main port", false, "", ""},
      {"Listen = :3939\t# main port", false, "", ""},
      {"Password = \"pa;ss#word\"", false, "", ""},
      {"Password = \"pa;ss#word\" ; quoted", false, "", ""},
      {"Password =;nothing", false, "", ""},
      {"Password = ;nothing", false, "", ""},
      {"Password = pass\nNext = a;b\n", false, "", ""},  // only the statement's own line
      {"; Password = pa;ss", false, "", ""},
      {"# Address = https://x.example/#/board", false, "", ""},
      {"[Server] ;x#y", false, "", ""},
      {"Enabled", false, "", ""},
      {"Enabled;x", false, "", ""},
      {"Path = a\\b;c", false, "", ""},       // the reader refuses the backslash
      {"Password = \"pa;ss", false, "", ""},  // and the open quote
  };
  for (const Case& c : cases) {
    std::optional<Finding> got = FindCutValue(c.statement, c.secret);
    ASSERT_EQ(got.has_value(), !c.message.empty()) << c.statement << (got ? ": " + got->message : "");
    if (!got) continue;
    EXPECT_EQ(got->severity, Severity::Warning) << c.statement;
    EXPECT_EQ(got->message, c.message) << c.statement;
    EXPECT_EQ(got->suggestion, c.suggestion) << c.statement;
  }
}

TEST(ValueTextTest, FindsVariablesThatExpandToNothing) {
  const std::vector<std::string> env = {"HOME=/root", "EMPTY=", "DATA=/srv/quorbit", "PATHLIKE=x=y"};
  const std::string fullLogDir = "write the path in full, or set LOGDIR where the server starts";
  struct Want {
    std::string message;
    std::string suggestion;
  };
  struct Case {
    const char* path;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"$LOGDIR/access.log",
       {{"LOGDIR is not set, so \"$LOGDIR\" expands to nothing: the path becomes \"/access.log\"", fullLogDir}}},
      {"${LOGDIR}/access.log",
       {{"LOGDIR is not set, so \"${LOGDIR}\" expands to nothing: the path becomes \"/access.log\"", fullLogDir}}},
      {"$EMPTY/x",
       {{"EMPTY is empty, so \"$EMPTY\" expands to nothing: the path becomes \"/x\"",
         "write the path in full, or set EMPTY where the server starts"}}},
      {"logs/$LOGDIR",
       {{"LOGDIR is not set, so \"$LOGDIR\" expands to nothing: the path becomes \"logs/\" below the installation root",
         fullLogDir}}},
      {"$LOGDIR", {{"LOGDIR is not set, so \"$LOGDIR\" expands to nothing: the path is empty", fullLogDir}}},
      {"$DATA/$LOGDIR/$LOGDIR.log",  // one finding per variable
       {{"LOGDIR is not set, so \"$LOGDIR\" expands to nothing: the path becomes \"/srv/quorbit//.log\"",
         fullLogDir}}},
      {"$LOG_DIR1/a-$LOG.x",
       {{"LOG_DIR1 is not set, so \"$LOG_DIR1\" expands to nothing: the path becomes \"/a-.x\"",
         "write the path in full, or set LOG_DIR1 where the server starts"},
        {"LOG is not set, so \"$LOG\" expands to nothing: the path becomes \"/a-.x\"",
         "write the path in full, or set LOG where the server starts"}}},
      {"${}/x", {{"\"${}\" names no variable and expands to nothing: the path becomes \"/x\"",
                  "remove it, or name a variable in it"}}},
      {"${DATA}/${LOGDIR/access.log",
       {{"the \"${\" is not closed, so it stays in the path as written: the path becomes "
         "\"/srv/quorbit/${LOGDIR/access.log\"",
         "did you mean \"${DATA}/${LOGDIR}/access.log\"?"}}},
      {"/srv/${", {{"the \"${\" is not closed, so it stays in the path as written: the path becomes \"/srv/${\"",
                    "close it with a \"}\""}}},
      // Nothing to report.
      {"$DATA/logs", {}},
      {"${HOME}/logs", {}},
      {"$PATHLIKE/x", {}},
      {"/var/log/price$", {}},
      {"/var/log/a$-b", {}},
      {"/var/log/access.log", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<Finding> got = FindUnsetVariables(c.path, env);
    ASSERT_EQ(got.size(), c.want.size()) << c.path << (got.empty() ? "" : ": " + got[0].message);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].severity, Severity::Warning) << c.path;
      EXPECT_EQ(got[i].message, c.want[i].message) << c.path;
      EXPECT_EQ(got[i].suggestion, c.want[i].suggestion) << c.path;
    }
  }
}

TEST(ValueTextTest, FindsATildeThatIsNotExpanded) {
  struct Case {
    const char* path;
    std::vector<std::string> env;
    std::string message;  // "" for none
    std::string suggestion;
  };
  const Case cases[] = {
      {"~/data", {"HOME=/root"}, "\"~\" is not expanded: the path becomes \"~/data\" below the installation root",
       "did you mean \"/root/data\"?"},
      {"~", {"HOME=/home/admin/"}, "\"~\" is not expanded: the path becomes \"~\" below the installation root",
       "did you mean \"/home/admin/\"?"},
      {"~/data", {"HOME=/home/admin/"},
       "\"~\" is not expanded: the path becomes \"~/data\" below the installation root",
       "did you mean \"/home/admin/data\"?"},
      {"~/data", {}, "\"~\" is not expanded: the path becomes \"~/data\" below the installation root",
       "write the path in full"},
      {"~nobody/data", {"HOME=/root"},
       "\"~\" is not expanded: the path becomes \"~nobody/data\" below the installation root", "write the path in full"},
      {"/srv/~data", {"HOME=/root"}, "", ""},
      {"data/~", {"HOME=/root"}, "", ""},
      {"", {"HOME=/root"}, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<Finding> got = FindTildePath(c.path, c.env);
    ASSERT_EQ(got.has_value(), !c.message.empty()) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->severity, Severity::Warning) << c.path;
    EXPECT_EQ(got->message, c.message) << c.path;
    EXPECT_EQ(got->suggestion, c.suggestion) << c.path;
  }
}

// A sealed value's text: base64 of 46 bytes (a six-byte secret), which ends with "==".
constexpr std::string_view kSealed = "n0G9W8uw8de9puyHB9d3xvE/pg3mKBxfeN4/YYsakj8DuzdoRy7q3sRjKMPMEg==";

TEST(ValueTextTest, FindsASealedValueThatIsNotWhole) {
  const std::string suggestion =
      "paste the whole text that \"vmqadmin configure -encrypt-config-value\" printed, or seal the value again";
  const std::string sealed(kSealed);
  struct Case {
    std::string value;
    std::string message;  // "" for none
  };
  const Case cases[] = {
      {sealed.substr(0, 62), "looks like a sealed value, but is not a whole one: it is 62 characters long, not a multiple of 4"},
      {sealed.substr(0, 63), "looks like a sealed value, but is not a whole one: it is 63 characters long, not a multiple of 4"},
      {sealed.substr(0, 61), "looks like a sealed value, but is not a whole one: it is 61 characters long, not a multiple of 4"},
      {sealed.substr(5), "looks like a sealed value, but is not a whole one: it is 59 characters long, not a multiple of 4"},
      {sealed + "=", "looks like a sealed value, but is not a whole one: it is 65 characters long, not a multiple of 4"},
      {sealed.substr(0, 61) + "h==",  // unused bits that are not zero
       "looks like a sealed value, but is not a whole one: its last characters do not end a base64 text"},
      {sealed, ""},  // whole
      // Cut at a group of four: it decodes, and reads as a value sealed with another key.
      {sealed.substr(0, 60), ""},
      {sealed.substr(0, 40), ""},  // too short to tell from a password
  };
  for (const Case& c : cases) {
    std::optional<Finding> got = FindBrokenSealedText(c.value);
    ASSERT_EQ(got.has_value(), !c.message.empty()) << c.value;
    if (!got) continue;
    EXPECT_EQ(got->severity, Severity::Error) << c.value;
    EXPECT_EQ(got->message, c.message) << c.value;
    EXPECT_EQ(got->suggestion, suggestion) << c.value;
  }
}

TEST(ValueTextTest, TakesNoPlausiblePasswordForABrokenSealedValue) {
  const char* passwords[] = {
      "hunter2",
      "Tr0ub4dor&3",
      "correct horse battery staple",
      "CorrectHorseBatteryStaple",
      "P@ssw0rd!2024",
      // Long pass phrases of words, digits and the two base64 symbols.
      "MyDogHasFleas+MyCatHasNone+1987+Springfield+Ave",
      "MyDogHasFleas+MyCatHasNone+1987+Springfield+Avenue+42",
      "ILoveMyWifeAndKids2019+ForeverAndEver+XoXo+Paris+France",
      "Correct/Horse/Battery/Staple/2024/Summer/Blue/Sky/Green",
      "Winter2024/Spring2025/Summer2026/Autumn2027/Winter2028x",
      "MyCompany2024/ProductionDatabase+ReadOnlyUser/Backup7",
      "The/Quick+Brown/Fox/Jumps/Over/The/Lazy/Dog/1234567890",
      "TheQuickBrownFoxJumpsOverTheLazyDog+1234567890+Extras",
      "BigFjords/VexQuickWaltzNymph/2024+GlibJocksQuizNymph/9876",
      "Sphinx/Of/Black/Quartz/Judge/My/Vow/1234/Pack/My/Box/5678",
      "aB3/cD4+eF5/gH6+iJ7/kL8+mN9/oP0+qR1/sT2+uV3/wX4yZ5/aB3/cD4+",
      // Generated secrets: letters and digits only, hexadecimal, base64 that decodes (as
      // "openssl rand -base64 32" and 48 print them), the 43 characters of unpadded base64 of 32
      // bytes, and texts with characters outside the alphabet.
      "q8WzL3pKm5NvR2tX9yH4jB7cF1xD6sG0aE3uW8oI5eT2rY7kP4mQ9nS1vZ6",
      "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "3q2+7wAAYb4vQp1Kx9LmN0rS5tUvWxYz1234567890A=",
      "Q8w/Z3pLm+N5vR2tK9yH4jB7cF1xD6sG0aE/uW3oI8eT5rY2kP7mQ4nS9vZ1xC6bF3gH0jL8",
      "Q8w/Z3pLm+N5vR2tK9yH4jB7cF1xD6sG0aE/uW3oI8e",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZG1pbiIsImlhdCI6MTcwMDAwMDAwMH0.Q8w_Z3pLm-N5vR2tK9yH4jB7cF1xD6",
      "$2b$12$Q8wZ3pLmN5vR2tK9yH4jB.7cF1xD6sG0aE3uW8oI5eT2rY7kP4mQ9",
      "Q8w-Z3pLm_N5vR2tK9yH4jB7cF1xD6sG0aE-uW3oI8eT5rY2kP7mQ4nS9vZ1",
      "5f0c6a0e-3f7b-4c2d-9e1a-8b7c6d5e4f3a",
  };
  for (const char* p : passwords) EXPECT_FALSE(FindBrokenSealedText(p)) << p;
}

// Sealed values are random to look at; a few thousand made from a fixed seed tell how often a
// cut one is found and how often plain random text is taken for one.
TEST(ValueTextTest, FindsMostCutSealedValuesAndNoRandomPassword) {
  std::mt19937 random(24);
  auto bytes = [&](size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random() & 0xff);
    return out;
  };
  int cut = 0, found = 0;
  for (int i = 0; i < 3000; i++) {
    std::string sealed;
    util::crypt::AppendBase64(sealed, bytes(40 + random() % 41));  // secrets of up to 40 bytes
    ASSERT_FALSE(FindBrokenSealedText(sealed)) << sealed;
    // The end lost: the padding, or one to three characters.
    const size_t lose = random() % 4;
    std::string text = lose == 0 ? sealed.substr(0, sealed.find('=')) : sealed.substr(0, sealed.size() - lose);
    if (text == sealed) continue;
    cut++;
    if (FindBrokenSealedText(text)) found++;
  }
  EXPECT_GT(found, cut * 85 / 100) << found << " of " << cut;

  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 3000; i++) {
    std::string password;
    for (size_t n = 44 + random() % 50; n > 0; n--) password += alnum[random() % alnum.size()];
    ASSERT_FALSE(FindBrokenSealedText(password)) << password;
  }
}

}  // namespace
}  // namespace vmq::vmqadmin
