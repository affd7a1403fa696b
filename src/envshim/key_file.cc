#include "envshim/key_file.h"

#include <sodium.h>

#include <cstddef>

#include "project/project.h"
#include "util/files.h"

namespace vmq::envshim {
namespace {

// A key file holds 64 or 65 bytes; anything much larger is not one.
constexpr std::size_t kKeyFileLimit = 4096;

}  // namespace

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
  // A FIFO or a device in its place is refused without waiting for a writer.
  auto text = util::ReadRegularFile(path, kKeyFileLimit);
  if (!text) {
    // The reason without the "open PATH: " or "read PATH: " in front, since the path is quoted.
    std::string reason = text.error().Message();
    const std::string marker = path + ": ";
    if (const size_t at = reason.find(marker); at != std::string::npos) reason.erase(0, at + marker.size());
    return util::Fail("Unable to read key file %q: %s", path, reason);
  }
  auto key = ParseKeyHex(*text);
  sodium_memzero(text->data(), text->size());
  if (!key) return util::Fail("Invalid key file %q: %s", path, key.error().Message());
  return key;
}

}  // namespace vmq::envshim
