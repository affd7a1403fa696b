/*
 * Matches paths against the table of prohibited prefixes, and has the compiler prove that this
 * table stays in step with the prohibited user names.
 */
#include "store/names.h"

#include "util/ascii.h"

namespace vmq::store {
namespace {

// Whether vanity is "/" + name lower-cased + "/".
constexpr bool isVanityOf(std::string_view vanity, std::string_view name) {
  // The size check comes first: it makes vanity at least two characters long, so front, back and
  // vanity[i + 1] stay in range.
  if (vanity.size() != name.size() + 2 || vanity.front() != '/' || vanity.back() != '/') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (vanity[i + 1] != c) return false;
  }
  return true;
}

constexpr bool vanitiesFollowNames() {
  for (size_t i = 0; i < ProhibitedUsernames.size(); ++i) {
    if (!isVanityOf(prohibitedVanities[i], ProhibitedUsernames[i])) return false;
  }
  // A table too short for the loop also stops the build, as a constant expression may not index
  // past an array's end.
  return prohibitedVanities.size() == ProhibitedUsernames.size() + 2 &&
         prohibitedVanities[ProhibitedUsernames.size()] == "/__" &&
         prohibitedVanities[ProhibitedUsernames.size() + 1] == "/favicon.ico";
}
static_assert(vanitiesFollowNames(), "prohibitedVanities must be ProhibitedUsernames as /name/, then /__ and /favicon.ico");

}  // namespace

bool IsProhibitedVanityPath(std::string_view path) {
  const std::string lower = util::AsciiLower(path);
  // With "/users/" as prefix, "/Users/bob" is refused but "/users" is not.
  for (std::string_view prefix : prohibitedVanities) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace vmq::store
