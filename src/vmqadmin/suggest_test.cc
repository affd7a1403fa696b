#include "vmqadmin/suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmq::vmqadmin {
namespace {

TEST(SuggestTest, EditDistanceCountsSwapsAsOneEditAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    size_t want;
  };
  const Case cases[] = {
      {"Adress", "Address", 1}, {"Databse", "Database", 1}, {"ldpa", "ldap", 1}, {"LISTEN", "listen", 0},
      {"modifed", "modified", 1}, {"", "abc", 3},          {"abc", "", 3},      {"kitten", "sitting", 3},
      {"ca", "abc", 3},  // a swap and an edit of the same letters are not both counted
  };
  for (const Case& c : cases) EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(SuggestTest, NearestOnlyWhenClose) {
  const std::vector<std::string> keys = {"Address", "DataDir", "Listen", "TempDir", "Ldap"};
  struct Case {
    const char* word;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {"Adress", "Address"}, {"address", "Address"}, {"Lisen", "Listen"},  {"tmpdir", "TempDir"},
      {"DataDirectory", ""},  // six edits away
      {"Lsn", ""},           // two edits for a three-letter word
      {"ld", ""},            // too short to guess from
      {"ldpa", "Ldap"},      {"Xyzzy", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = Nearest(c.word, keys);
    EXPECT_EQ(got.value_or(""), c.want) << c.word;
  }
  // Ties go to the earlier candidate.
  EXPECT_EQ(Nearest("abcd", std::vector<std::string>{"abce", "abcf"}).value_or(""), "abce");
}

}  // namespace
}  // namespace vmq::vmqadmin
