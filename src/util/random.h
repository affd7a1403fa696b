// Random identifiers from the kernel's cryptographic source.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

namespace vmq::util {

// RandomBytes fills the buffer from getrandom(2).
Status RandomBytes(void* buffer, size_t size);

// RandomString is n characters: the first one of the 52 ASCII letters, the others of the 62
// letters and digits, each uniform and independent. Empty for n below 1. Ends the process when
// the kernel's random source fails, which it does not once the system has booted.
std::string RandomString(int n);

}  // namespace vmq::util
