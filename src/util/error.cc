#include "util/error.h"

#include <cstring>

namespace vmq::util {

std::string ErrnoText(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string s(text);
  // System texts start with a capital ("No such file or directory"); messages use lower case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error SysError(std::string_view what, int err) {
  return Error(Sprintf("%s: %s", what, ErrnoText(err)), err);
}

}  // namespace vmq::util
