/*
 * Pins the exact, case-sensitive policy names, the identity of the "no installations" error and
 * which version FindVersion picks from a text.
 */
#include "versioning/matching.h"

#include <gtest/gtest.h>

namespace vmq::versioning {
namespace {

TEST(Matching, ExactTexts) {
  EXPECT_EQ(MatchingFromString("nearest"), MatchingNearest);
  EXPECT_EQ(MatchingFromString("major-minor"), MatchingMajorMinor);
  EXPECT_EQ(MatchingFromString("exact"), MatchingExact);
  EXPECT_EQ(MatchingFromString("Exact"), std::nullopt);
  EXPECT_EQ(MatchingFromString("major_minor"), std::nullopt);
  EXPECT_EQ(MatchingMajorMinor.String(), "major-minor");
}

TEST(Matching, NoInstallations) {
  EXPECT_EQ(NoInstallationsError().Message(), "No available installations");
  EXPECT_TRUE(IsNoInstallationsError(NoInstallationsError()));
  // The wording is contained in this message, but its kind is not kNoInstallations.
  EXPECT_FALSE(IsNoInstallationsError(util::Error("Unable to find R: No available installations")));
  // Only the error itself counts, never a text that happens to match it.
  EXPECT_FALSE(IsNoInstallationsError(util::Error(NoInstallationsError().Message())));
}

TEST(FindVersion, FirstThreeComponentVersion) {
  // In "R 4.3 and 4.2.1 and 5.0.0" the 4.3 lacks a third number, so the search goes on to 4.2.1
  // and stops there; ".windows.1" after a full match is simply left out.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"git version 2.39.2\n", "2.39.2"},
      {"git version 2.39.2.windows.1", "2.39.2"},
      {"R 4.3 and 4.2.1 and 5.0.0", "4.2.1"},
      {"version 2.39", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(FindVersion(text), want) << text;
}

}  // namespace
}  // namespace vmq::versioning
