/*
 * Derives the reserved path prefixes from the reserved user names and tests paths against them,
 * ignoring ASCII case.
 */
#include "store/names.h"

#include "util/ascii.h"

namespace vmq::store {
namespace {

std::vector<std::string> MakeProhibitedVanities() {
  std::vector<std::string> out;
  for (const std::string& name : ProhibitedUsernames) {
    // The closing slash confines a match to a whole segment, so "/quorbitx/" is not caught by
    // "quorbit".
    out.push_back("/" + util::AsciiLower(name) + "/");
  }
  out.push_back("/__");
  out.push_back("/favicon.ico");
  return out;
}

}  // namespace

const std::vector<std::string> ProhibitedUsernames = {
    "quorbit", "apps",  "users",   "groups",  "setpassword", "user-completion", "confirm",
    "recent",  "reports", "plots", "unpublished", "settings", "metrics", "tokens",
    "help",    "login", "welcome", "register", "resetpassword", "content",
};

// Must stay below ProhibitedUsernames: globals in one file are initialized in order, and this one
// reads that list.
const std::vector<std::string> prohibitedVanities = MakeProhibitedVanities();

bool IsProhibitedVanityPath(std::string_view path) {
  const std::string lower = util::AsciiLower(path);
  for (const std::string& prefix : prohibitedVanities) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace vmq::store
