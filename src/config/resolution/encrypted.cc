/*
 * Gives secret settings printable names, opens sealed values at the point of use and seals one
 * line of plain text on request. The name walk has to run before a TryDecrypt whose warning should
 * say which setting it means, because the warning prints Location. EncryptValue works in a fixed
 * order: check for a key, read the line, seal it, wipe the plain text, then write the result. Its
 * notices go to the log, so the output descriptor carries the sealed text alone.
 */
#include "config/resolution/encrypted.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>

#include "config/schema/setting_keys.h"
#include "util/crypt/sealed_value.h"
#include "util/log.h"

namespace vmq::config {

void locateEncryptedStrings(const SectionInfo& section, void* record, std::string_view parent) {
  // Without this return a name would start with a bare dot, as in ".Password". A Location set
  // earlier is left as it is.
  if (parent.empty()) return;
  for (const KeyInfo& k : section.keys) {
    if (k.kind != Kind::Encrypted) continue;
    std::string location(parent);
    location += '.';
    location += k.field;
    // The void pointer carries no type, so record has to be an object of the struct that this
    // section describes.
    k.Ref<EncryptedString>(record).Location = std::move(location);
  }
}

void locateEncryptedStrings(Configuration& cfg, std::string_view /*parent*/) {
  for (const SectionInfo& s : Schema()) {
    for (const std::string& sub : s.Subsections(cfg)) {
      void* rec = s.Find(cfg, sub);
      if (rec == nullptr) continue;
      std::string parent(s.name);
      // The quotes are added even for an empty entry name, which gives LDAP"" and keeps it apart
      // from a plain section name.
      if (s.named) {
        // A map entry is named by the map and its key in double quotes, without a blank.
        parent += '"';
        parent += sub;
        parent += '"';
      }
      locateEncryptedStrings(s, rec, parent);
    }
  }
}

std::vector<Setting> KeyFileSettings() {
  return {settings::Database::SecretKeyFilename, settings::Database::Dir};
}

util::Result<std::shared_ptr<util::crypt::KeySource>> OpenKeyFile(const std::string& path, bool create,
                                                                  std::string& warning) {
  auto key = util::crypt::NewKeySource(path, create, warning);
  // NewKeySource gives its warning as the whole line it is logged as.
  constexpr std::string_view kLinePrefix = "Warning: ";
  // Only a leading prefix is cut, so an empty warning passes unchanged. This happens whether key
  // holds a source or an error.
  if (std::string_view(warning).starts_with(kLinePrefix)) warning.erase(0, kLinePrefix.size());
  return key;
}

// A failed open is the only sign of plain text here, so a value sealed with a different key is
// also returned as it stands, with the same warning.
std::string TryDecrypt(const EncryptedString& value, const util::crypt::KeySource* key) {
  const std::string& text = value.Raw();
  if (text.empty() || key == nullptr) return text;
  if (auto plain = util::crypt::DecryptString(*key, text)) {
    // Resets the notice even through the const reference, so a later failure on this value is
    // logged again.
    value.ClearNotice();
    return std::move(*plain);
  }
  // Tests and claims the notice in one call, so that of several threads failing on one value a
  // single one logs.
  if (value.TakeNotice()) {
    util::Logf("A plain text value is potentially being used for the sensitive setting '%s'. The "
               "Configuration Appendix of the Velmora Quorbit Admin Guide explains encrypted "
               "strings and how to use them to protect this value.",
               value.Location);
  }
  return text;
}

namespace {

// The failed system call's error, "<what>: <errno text>".
std::unexpected<util::Error> SysFail(std::string_view what) {
  return util::Fail(util::SysError(what, errno));
}

// Wipes a plaintext buffer before it is released.
void Wipe(std::string& s) {
  // Zeroing comes before clear(), which sets the size to 0 and would leave nothing to overwrite.
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Restores the terminal's settings when the read ends, however it ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {}
  util::Status Start() {
    if (::tcgetattr(fd_, &saved_) != 0) return SysFail("Unable to read the terminal settings");
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ICANON delivers whole edited lines, ISIG keeps the interrupt key working, and ICRNL turns
    // Enter's carriage return into the line feed that ReadLine waits for.
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    // TCSAFLUSH also discards unread input that was typed while echo was still on.
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      return SysFail("Unable to turn off the terminal echo");
    }
    // Set last, so that the destructor never applies a saved_ that was not filled or undoes a
    // change that was not made.
    active_ = true;
    return {};
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Reads up to and including the first line feed, in reads of at most 4096 bytes. Sets
// sawNewline when one ended the line (it is not part of the result).
util::Status ReadLine(int fd, std::string& line, bool& sawNewline) {
  sawNewline = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // This return skips the wipe at the end of the function, so the buffer is cleared here too.
      explicit_bzero(buf, sizeof buf);
      return SysFail("Unable to read the plain text value");
    }
    // End of input is no error: the text so far is kept, possibly none, and sawNewline stays
    // false.
    if (n == 0) break;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    if (nl != nullptr) {
      line.append(buf, static_cast<size_t>(nl - buf));
      sawNewline = true;
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);
  return {};
}

}  // namespace

util::Result<bool> EncryptValue(const Request& request, const Services& services, const EncryptStreams& streams) {
  if (!request.encryptingValue) return false;

  struct stat st {};
  if (::fstat(0, &st) != 0) return SysFail("Unable to inspect standard input");
  // Only a terminal gets the prompt; /dev/null and other character devices are read as input.
  const bool terminal = S_ISCHR(st.st_mode) && ::isatty(0) == 1 && streams.in == 0;

  // Refuse before reading anything: without the key there is nothing to seal with.
  const std::shared_ptr<util::crypt::KeySource> key = services.KeySource();
  if (key == nullptr) {
    return util::Fail("Unable to encrypt a value: no key source is configured for this server");
  }

  std::string plain;
  bool sawNewline = false;
  if (terminal) {
    util::LogLine("Encryption: Enter the plain text value below.");
    // Lives until the end of this block, so the terminal is restored before sealing starts and on
    // both error returns.
    EchoOff echo(streams.in);
    if (auto s = echo.Start(); !s) return std::unexpected(std::move(s.error()));
    auto s = ReadLine(streams.in, plain, sawNewline);
    if (!s) {
      Wipe(plain);
      return std::unexpected(std::move(s.error()));
    }
  } else {
    util::LogLine("Encryption: Reading plain text value from stdin.");
    auto s = ReadLine(streams.in, plain, sawNewline);
    if (!s) {
      Wipe(plain);
      return std::unexpected(std::move(s.error()));
    }
    if (!sawNewline) util::LogLine("Encryption: Found end of file. Your input may be incomplete");
  }

  auto sealed = util::crypt::EncryptString(*key, plain);
  // Wiped before the result is checked, so a failed seal leaves this path too without the plain
  // text.
  Wipe(plain);
  if (!sealed) return util::Fail("Unable to encrypt the value: %s", sealed.error().Message());

  std::string out = std::move(*sealed);
  out += '\n';
  size_t written = 0;
  // A write may accept fewer bytes than offered: after 30 of 65, the next turn starts at offset
  // 30.
  while (written < out.size()) {
    const size_t chunk = std::min<size_t>(out.size() - written, 4096);
    ssize_t n = ::write(streams.out, out.data() + written, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysFail("Unable to print the encrypted value");
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  if (written < out.size()) {
    util::LogLine("Encryption: Unexpected length. The output may be incomplete");
  }
  util::LogLine("Encryption: Encrypted value printed to stdout");
  return true;
}

}  // namespace vmq::config
