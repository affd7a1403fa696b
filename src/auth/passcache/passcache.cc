/*
 * Defines the one error object that users of the header share.
 */
#include "auth/passcache/passcache.h"

namespace vmq::passcache {

const util::Error PasswordNotFound("The specified user's password was not found.");

}  // namespace vmq::passcache
