// The form of user names.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vmq::users {

// A letter followed by 2 to 63 letters, digits, underscores or dots.
extern const re2::RE2 validUsernameRE;

bool IsValidUsername(std::string_view name);

}  // namespace vmq::users
