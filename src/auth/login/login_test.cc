/*
 * Checks which paths the three page patterns accept and how the text around the marker is split.
 */
#include "auth/login/login.h"

#include <gtest/gtest.h>

namespace vmq::login {
namespace {

TEST(LoginPathsTest, PrefixAndRestAroundTheMarker) {
  using M = std::optional<MarkerMatch>;
  struct Case {
    // A pointer, because an RE2 object cannot be copied into the table.
    const re2::RE2* re;
    std::string path;
    M want;
  };
  for (const Case& c : std::vector<Case>{
           {&reLogin, "/__login__", MarkerMatch{"/", ""}},
           {&reLogin, "/apps/x/__login__/next?a=1", MarkerMatch{"/apps/x/", "/next?a=1"}},
           {&reLogin, "/a/__login__b", MarkerMatch{"/a/", ""}},
           {&reLogin, "/a/__login__/b/__login__/c", MarkerMatch{"/a/__login__/b/", "/c"}},
           {&reLogin, "__login__", std::nullopt},
           {&reLogin, "/a/__logout__", std::nullopt},
           {&reLogout, "/p/__logout__/", MarkerMatch{"/p/", "/"}},
           {&reCaptcha, "/__captcha__/img.png", MarkerMatch{"/", "/img.png"}},
       }) {
    EXPECT_EQ(MatchMarker(*c.re, c.path), c.want) << c.path;
  }
}

// The prefix is 1,048,576 slashes long, and each is a place where the first group could end; RE2
// does not backtrack, so the time grows only linearly with the path.
TEST(LoginPathsTest, LongPathsMatchInLinearTime) {
  const std::string path = std::string(1 << 20, '/') + "__login__/x";
  EXPECT_EQ(MatchMarker(reLogin, path)->rest, "/x");
}

}  // namespace
}  // namespace vmq::login
