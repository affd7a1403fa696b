/*
 * Checks how version texts are split, refused and ordered. Most cases go through NewVersion, which
 * parses at once and sets no component limits, so the limits are tried on Version objects built by
 * hand and given to Parse. Error messages are compared whole, so rewording one means changing
 * these tests.
 */
#include "util/version.h"

#include <gtest/gtest.h>

namespace vmq::util {
namespace {

TEST(Version, NewVersionComponents) {
  struct Case {
    std::string_view text;
    std::vector<std::int64_t> parts;
  } cases[] = {
      {"1.2.3-4", {1, 2, 3, 4}},
      {"2", {2}},
      {"1..2", {1, 2}},
      {".1.2.", {1, 2}},
      {"1-2-3", {1, 2, 3}},
      {"+1.007", {1, 7}},
      {"9223372036854775807", {9223372036854775807}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto v = NewVersion(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().Message();
    EXPECT_EQ(v->String(), c.text);
    EXPECT_EQ(v->IsSet(), !c.text.empty());
    EXPECT_EQ(v->Parts(), c.parts) << c.text;
  }
  auto v = NewVersion("1.2.3-4").value();
  EXPECT_EQ(std::vector<std::int64_t>({v.Major(), v.Minor(), v.Patch(), v.Rev(), v.Part(4)}),
            std::vector<std::int64_t>({1, 2, 3, 4, 0}));
  // Parts() holds one element here; the accessors answer 0 beyond it.
  v = NewVersion("2").value();
  EXPECT_EQ(std::vector<std::int64_t>({v.Major(), v.Minor(), v.Patch(), v.Rev(), v.Part(5)}),
            std::vector<std::int64_t>({2, 0, 0, 0, 0}));
}

TEST(Version, ParseErrors) {
  // 9223372036854775808 is one more than a signed 64-bit number can hold; the table above accepts
  // its neighbour below.
  for (std::string_view bad : {"1.x", "1.+", "1.++2", "1. 2", "1.9223372036854775808", "v1", "1.2a"}) {
    auto v = NewVersion(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().Message(), "Unable to parse version: '" + std::string(bad) + "'");
  }
  Version limited("1.2.3.4", 1, 3);
  EXPECT_EQ(limited.Parse().error().Message(), "Unable to parse version: '1.2.3.4'. Component count out of range.");
  // Dropping the empty pieces leaves 0 components, below the minimum of 1.
  Version too_few("...", 1, 3);
  EXPECT_EQ(too_few.Parse().error().Message(), "Unable to parse version: '...'. Component count out of range.");
  Version ok("4-1", 1, 3);
  ASSERT_TRUE(ok.Parse());
  EXPECT_EQ(ok.Parts(), (std::vector<std::int64_t>{4, 1}));
}

// "1-2" and "1.2" compare as 0 although operator== tells them apart, since it also compares the
// texts.
TEST(Version, Compare) {
  struct Case {
    std::string_view a, b;
    int want;
  } cases[] = {
      {"0.8.3", "0.8.7", -1}, {"0.8.7", "0.8.7", 0}, {"1.0", "0.9.9", 1}, {"1.10", "1.9", 1},
      {"1.2", "1.2.0", -1},   {"1.2.0", "1.2", 1},   {"1-2", "1.2", 0},   {"", "", -1},
      {"", "1", -1},          {"1", "", 1},          {"2", "10", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(NewVersion(c.a).value(), NewVersion(c.b).value()), c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace vmq::util
