// Reading a descriptor to its end straight into a string.
#pragma once

#include <cstddef>
#include <string>

namespace vmq::util {

// ReadToEnd appends everything fd holds up to its end to out, at most limit bytes in all (out
// included). It reads into out's own growing buffer, which is never zero-filled first and
// keeps no copy in a buffer of its own: a regular file in one read of its size, a pipe from
// 64 KiB on, doubling. Returns 0, EFBIG as soon as more than limit bytes have come (out then
// holds them, the rest is not read), or the errno of a failed read.
int ReadToEnd(int fd, std::size_t limit, std::string& out);

}  // namespace vmq::util
