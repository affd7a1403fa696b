#include "store/names.h"

namespace store {
namespace {

std::vector<std::string> MakeProhibitedVanities() {
  std::vector<std::string> out;
  for (const std::string& name : ProhibitedUsernames) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    out.push_back("/" + lower + "/");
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

const std::vector<std::string> prohibitedVanities = MakeProhibitedVanities();

bool IsProhibitedVanityPath(std::string_view path) {
  std::string lower(path);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const std::string& prefix : prohibitedVanities) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace store
