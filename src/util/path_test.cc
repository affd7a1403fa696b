/*
 * Tables of input and expected text for the path functions. Plain strings are enough, since none
 * of the functions tested here asks the system for anything; a failing row prints its input.
 */
#include "util/path.h"

#include <gtest/gtest.h>

namespace vmq::util {
namespace {

struct PathCase {
  std::string_view in;
  std::string_view out;
};

TEST(PathTest, CleanPath) {
  // In "a/../../b" the first ".." uses up "a" and the second stays; under "/" there is nothing
  // above to keep.
  const PathCase cases[] = {
      {"", "."},           {".", "."},         {"/", "/"},           {"//a//b//", "/a/b"}, {"a/./b", "a/b"},
      {"a/b/..", "a"},     {"a/..", "."},      {"../a", "../a"},     {"a/../../b", "../b"}, {"/../a", "/a"},
      {"/a/b/../../..", "/"}, {"./", "."},     {"a/b/c/../../d", "a/d"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(PathTest, Dir) {
  // A trailing slash adds no element, so "/a/b/" and "/a/b" have the same parent.
  const PathCase cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"a", "."}, {"a/b", "a"}, {"a//b", "a"}, {"", "."},
  };
  for (const PathCase& c : cases) EXPECT_EQ(Dir(c.in), c.out) << c.in;
}

TEST(PathTest, BaseName) {
  const PathCase cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"a", "a"}, {"/", "/"}, {"//", "/"}, {"", ""}, {"a//b//", "b"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(BaseName(c.in), c.out) << c.in;
}

TEST(PathTest, Joins) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  // Only the join point is touched; cleaning is CleanJoin's work.
  EXPECT_EQ(JoinPath("a//", "./b"), "a//./b");
  EXPECT_EQ(CleanJoin("a//", "./b"), "a/b");
  // The ".." reaches back into the directory: "/srv/data/../keys/k" loses "data".
  EXPECT_EQ(CleanJoin("/srv/data", "../keys/k"), "/srv/keys/k");
  EXPECT_EQ(CleanJoin("", "b"), "b");
}

}  // namespace
}  // namespace vmq::util
