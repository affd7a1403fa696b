/*
 * Runs a table of names through IsValidUsername, most of them near misses.
 */
#include "users/username.h"

#include <gtest/gtest.h>

namespace vmq::users {
namespace {

TEST(UsernameTest, LetterThenTwoToSixtyThreeMore) {
  // The two long names have 64 and 65 characters, one on either side of the upper limit.
  for (auto [name, valid] : std::vector<std::pair<std::string, bool>>{
           {"ab", false}, {"abc", true}, {"a.b", true}, {"a_b", true}, {"1abc", false}, {"_abc", false},
           {"Zed9", true}, {"a-bc", false}, {"a bc", false}, {"abc\n", false}, {"ébc", false},
           {"a" + std::string(63, 'x'), true}, {"a" + std::string(64, 'x'), false}, {"", false}}) {
    EXPECT_EQ(IsValidUsername(name), valid) << name;
  }
}

}  // namespace
}  // namespace vmq::users
