// The vocabulary of matching a requested R or Python version to the installed ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::versioning {

// Matching is a version matching policy: "nearest", "major-minor" or "exact".
class Matching {
 public:
  constexpr Matching() = default;
  constexpr explicit Matching(std::string_view text) : text_(text) {}
  const std::string& String() const { return text_; }
  bool operator==(const Matching&) const = default;

 private:
  std::string text_;
};

inline const Matching MatchingNearest{"nearest"};
inline const Matching MatchingMajorMinor{"major-minor"};
inline const Matching MatchingExact{"exact"};

// MatchingFromString is the policy with exactly that text, if any.
std::optional<Matching> MatchingFromString(std::string_view text);

// The error of a lookup that finds no installed version.
inline constexpr std::string_view kNoInstallationsText = "No available installations";
util::Error NoInstallationsError();
bool IsNoInstallationsError(const util::Error& err);

// FindVersion returns the first three-component version "(\d+)\.(\d+)\.(\d+)" found anywhere
// in text ("git version 2.39.2" gives "2.39.2"), or nothing.
std::optional<std::string> FindVersion(std::string_view text);

}  // namespace vmq::versioning
