// Errors of the password cache.
#pragma once

#include "util/error.h"

namespace vmq::passcache {

extern const util::Error PasswordNotFound;  // "The specified user's password was not found."

}  // namespace vmq::passcache
