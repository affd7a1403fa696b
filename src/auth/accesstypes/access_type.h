// Content access types, narrowest to broadest: "acl" < "logged_in" < "all".
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::accesstypes {

inline constexpr std::string_view ACL = "acl";
inline constexpr std::string_view LoggedIn = "logged_in";
inline constexpr std::string_view All = "all";

// Parse gives the canonical value of any accepted form, in any letter case: "acl", "list",
// "access-control-list"; "logged_in", "logged-in"; "all", "anyone", "everyone". Nothing is
// trimmed. Error: "'<text>' is not a known access type" (the text as given).
util::Result<std::string> Parse(std::string_view text);

// IsAllowed: requested is no broader than limit. Both must be canonical values; any other
// text in either place gives false.
bool IsAllowed(std::string_view limit, std::string_view requested);

}  // namespace vmq::accesstypes
