#include "auth/passcache/passcache.h"

namespace passcache {

const util::Error PasswordNotFound("The specified user's password was not found.");

}  // namespace passcache
