#include "envshim/key_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "project/project.h"

namespace vmq::envshim {

std::string KeyFilePath(const std::vector<std::string>& environ) {
  const std::string prefix = std::string(kKeyFileVariable) + "=";
  std::string path;
  for (const auto& entry : environ) {
    if (entry.starts_with(prefix)) path = entry.substr(prefix.size());
  }
  if (path.empty()) path = project::Path("etc/envshim.key");
  return path;
}

util::Result<Key> LoadKeyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return util::Fail("Unable to read key file %q: %s", path, util::ErrnoText(errno));
  // A valid file is 64 or 65 bytes; reading one more tells a longer one apart.
  char buf[2 * Key::kSize + 2];
  size_t len = 0;
  int readErr = 0;
  while (len < sizeof buf) {
    const ssize_t n = ::read(fd, buf + len, sizeof buf - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErr = errno;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  if (readErr != 0) return util::Fail("Unable to read key file %q: %s", path, util::ErrnoText(readErr));
  auto key = ParseKeyHex(std::string_view(buf, len));
  sodium_memzero(buf, sizeof buf);
  if (!key) return util::Fail("Invalid key file %q: %s", path, key.error().Message());
  return key;
}

}  // namespace vmq::envshim
