/*
 * Matches the whole name against one pattern, compiled when the program starts.
 */
#include "users/username.h"

namespace vmq::users {

const re2::RE2 validUsernameRE("^[a-zA-Z][a-zA-Z0-9_.]{2,63}$");

bool IsValidUsername(std::string_view name) { return re2::RE2::FullMatch(name, validUsernameRE); }

}  // namespace vmq::users
