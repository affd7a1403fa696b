/*
 * Checks stamps of known instants in several time zones, a formatter reused across seconds, and
 * the pattern that strips stored stamps. The zone is process-wide, so tests set it before
 * formatting and TearDown unsets it afterwards.
 */
#include "timestamper/stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace vmq::timestamper {
namespace {

class StampTest : public ::testing::Test {
 protected:
  // localtime_r need not look at TZ again by itself, so tzset has to follow each change.
  void SetZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST_F(StampTest, LocalTimeWithNineFractionDigits) {
  struct Case {
    const char* zone;
    timespec t;
    const char* want;
  } cases[] = {
      {"UTC", {1614834367, 8}, "2021/03/04 05:06:07.000000008"},
      {"UTC", {1614834367, 999999999}, "2021/03/04 05:06:07.999999999"},
      {"UTC", {0, 0}, "1970/01/01 00:00:00.000000000"},
      {"UTC", {1614834367, 120000000}, "2021/03/04 05:06:07.120000000"},
      {"Europe/Berlin", {1614834367, 8}, "2021/03/04 06:06:07.000000008"},
      // Summer time: two hours ahead.
      {"Europe/Berlin", {1625371567, 1}, "2021/07/04 06:06:07.000000001"},
      {"America/New_York", {1614834367, 8}, "2021/03/04 00:06:07.000000008"},
  };
  for (const auto& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(Stamp(c.t), c.want) << c.zone;
  }
}

TEST_F(StampTest, FormatterFollowsTheSecond) {
  SetZone("UTC");
  StampFormatter f;
  char buf[kStampSize];
  f.Format({1614834367, 5}, buf);
  EXPECT_EQ(std::string(buf, kStampSize), "2021/03/04 05:06:07.000000005");
  f.Format({1614834368, 6}, buf);
  EXPECT_EQ(std::string(buf, kStampSize), "2021/03/04 05:06:08.000000006");
  // Going back a second must rebuild the prefix too, so the cache has to test for a different
  // second, not a later one.
  f.Format({1614834367, 7}, buf);
  EXPECT_EQ(std::string(buf, kStampSize), "2021/03/04 05:06:07.000000007");
}

TEST_F(StampTest, StoredStampPatternTakesStampAndBlanks) {
  // Skips the four characters "(?m)", which std::regex does not accept; the multiline flag
  // replaces them.
  const std::regex pattern(std::string(kStampPattern).substr(4), std::regex::multiline);
  const std::string stored = "2021/03/04 05:06:07.000000008 one\n2021/03/04 05:06:07.000000009   two\nthree\n";
  EXPECT_EQ(std::regex_replace(stored, pattern, ""), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace vmq::timestamper
