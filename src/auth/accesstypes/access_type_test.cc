/*
 * Covers both halves of the access type rules: which spellings parse and to what, and which
 * requests fit under a limit. The second half passes raw texts straight to IsAllowed, without
 * Parse.
 */
#include "auth/accesstypes/access_type.h"

#include <gtest/gtest.h>

namespace vmq::accesstypes {
namespace {

TEST(AccessType, Parse) {
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"acl", "acl"},         {"LIST", "acl"},          {"Access-Control-List", "acl"}, {"logged_in", "logged_in"},
      {"LOGGED-IN", "logged_in"}, {"all", "all"},       {"Anyone", "all"},              {"Everyone", "all"},
  };
  for (const auto& [text, want] : ok) {
    auto got = Parse(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Blanks are neither trimmed nor taken for a hyphen or underscore, and the message must quote
  // the text in its original letter case.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {" all", "' all' is not a known access type"},
      {"all ", "'all ' is not a known access type"},
      {"", "'' is not a known access type"},
      {"Logged_In!", "'Logged_In!' is not a known access type"},
      {"logged in", "'logged in' is not a known access type"},
  };
  for (const auto& [text, message] : bad) {
    auto got = Parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Message(), message);
  }
}

// The first nine rows are the full grid of canonical pairs. The rest hold a text that is not
// canonical: "everyone" and "list" would parse, yet give false here, and two empty texts fail
// although they are equal.
TEST(AccessType, IsAllowed) {
  struct Case {
    std::string_view limit, requested;
    bool allowed;
  } cases[] = {
      {"acl", "acl", true},          {"acl", "logged_in", false},      {"acl", "all", false},
      {"logged_in", "acl", true},    {"logged_in", "logged_in", true}, {"logged_in", "all", false},
      {"all", "acl", true},          {"all", "logged_in", true},       {"all", "all", true},
      {"everyone", "acl", false},    {"all", "list", false},           {"ALL", "acl", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAllowed(c.limit, c.requested), c.allowed) << c.limit << " " << c.requested;
}

}  // namespace
}  // namespace vmq::accesstypes
