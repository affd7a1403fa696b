/*
 * Checks the Git settings at resolution and later finds the stored credentials for a repository
 * address. checkGitSettings runs the version check, then the credential check, and sets
 * Git.Available only when both pass. The credential check also rewrites each Host in lower case,
 * and GetGitCredentials relies on that when it compares hosts as plain text. The password stays in
 * its configured form until a lookup matches.
 */
#include "config/resolution/git.h"

#include <uriparser/Uri.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "config/resolution/encrypted.h"
#include "config/schema/setting_keys.h"
#include "config/schema/settings_types.h"
#include "util/ascii.h"
#include "util/version.h"

namespace vmq::config {
namespace {

constexpr std::string_view kDefaultGitMinVersion = "1.7.12";

// splitN splits at every single blank into at most n fields; the last field keeps the rest.
std::vector<std::string_view> splitN(std::string_view s, size_t n) {
  std::vector<std::string_view> out;
  // Stops one field short of n, so the rest stays whole: "git version 2.39.2 a b" with n = 4 gives
  // "git", "version", "2.39.2" and "a b". Two blanks in a row give an empty field.
  while (out.size() + 1 < n) {
    const size_t blank = s.find(' ');
    if (blank == std::string_view::npos) break;
    out.push_back(s.substr(0, blank));
    s.remove_prefix(blank + 1);
  }
  out.push_back(s);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

util::Status checkGitVersion(Configuration& cfg, const Services& services) {
  logger::Logger& log = services.Log();
  execer& exe = services.Exec();
  if (cfg.Git.Executable.empty()) {
    auto path = exe.LookPath("git");
    if (!path) return util::Fail(path.error());
    // The path found is stored in the configuration, so the command below and later readers use
    // the same executable.
    cfg.Git.Executable = *path;
  }
  if (cfg.Git.MinVersion.empty()) {
    log.Logf("Detected empty Git.MinVersion value, setting to %v", kDefaultGitMinVersion);
    cfg.Git.MinVersion = kDefaultGitMinVersion;
  }
  log.Logf("Git.MinVersion is %s", cfg.Git.MinVersion);
  auto minimum = util::NewVersion(cfg.Git.MinVersion);
  if (!minimum) return util::Fail(minimum.error());

  auto out = exe.Command(cfg.Git.Executable, {"--version"})->Output();
  if (!out) return util::Fail(out.error());
  const std::string_view trimmed = util::TrimSpace(*out);
  const std::vector<std::string_view> fields = splitN(trimmed, 4);
  // The version is the third word, so with fewer than three there is nothing to parse.
  if (fields.size() < 3) return util::Fail("Unknown git version format: %q", trimmed);
  auto detected = util::NewVersion(fields[2]);
  if (!detected) return util::Fail(detected.error());
  // Only a strictly greater minimum fails; a detected version equal to it is accepted.
  if (util::CompareVersions(*minimum, *detected) > 0) {
    return util::Fail("Detected git version %q below minimum supported %q", detected->String(), minimum->String());
  }
  log.Logf("Using detected git version %q", detected->String());
  return {};
}

SettingStatus checkGitCredentials(Configuration& cfg) {
  namespace S = settings;
  std::set<std::string> hosts;
  for (auto& [name, cred] : cfg.GitCredential) {
    const std::string d = name.empty() ? std::string() : util::Sprintf(" '%s'", name);
    auto fail = [&name](util::Error e, SettingKey key) { return FailAt(std::move(e), {key.In(name)}); };
    if (cred.Host.empty()) {
      return fail(util::Errorf("Invalid GitCredential%s. Host must be provided.", d), S::GitCredential::Host);
    }
    std::string lower = asciiLower(cred.Host);
    // Compares the lower case form, so "Git.Local" and "git.local" are duplicates, while
    // "git.local:8080" and "git.local:9090" are two hosts.
    if (!hosts.insert(lower).second) {
      return fail(util::Errorf("Invalid GitCredential%s. Duplicate Host '%s'. Hosts must be unique across "
                               "GitCredentials",
                               d, cred.Host),
                  S::GitCredential::Host);
    }
    // Stored only after the duplicate check, whose message quotes the host as the administrator
    // wrote it.
    cred.Host = std::move(lower);
    if (!cred.Password.IsSet()) {
      return fail(util::Errorf("Invalid GitCredential%s. Password must be provided.", d), S::GitCredential::Password);
    }
    if (cred.Username.empty()) {
      return fail(util::Errorf("Invalid GitCredential%s. Username must be provided.", d), S::GitCredential::Username);
    }
    if (cred.Protocol != GitProtocolType::kHTTP && cred.Protocol != GitProtocolType::kHTTPS) {
      return fail(util::Errorf("Invalid GitCredential%s. Only 'http' and 'https' protocols are supported", d),
                  S::GitCredential::Protocol);
    }
  }
  return {};
}

// repositoryAddress is the scheme and the host with its port as written in a repository URL, both
// in lower case: schemes and host names compare without regard to case, and resolution stores
// every GitCredential host in lower case.
struct repositoryAddress {
  std::string scheme;
  std::string hostPort;
};

std::optional<repositoryAddress> parseRepositoryAddress(std::string_view text) {
  // The parsed ranges point into this copy, so it has to outlive uri; the results are copied out
  // before it goes.
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, owned.data(), owned.data() + owned.size(), &errorPos) != URI_SUCCESS) {
    return std::nullopt;
  }
  std::unique_ptr<UriUriA, void (*)(UriUriA*)> guard(&uri, uriFreeUriMembersA);
  repositoryAddress out;
  if (uri.scheme.first != nullptr) out.scheme = asciiLower(std::string_view(uri.scheme.first, uri.scheme.afterLast));
  // An address without a host still parses. The caller recognizes it by the empty hostPort.
  if (uri.hostText.first == nullptr) return out;
  const char* begin = uri.hostText.first;
  const char* end = uri.hostText.afterLast;
  const bool bracketed = begin > owned.data() && begin[-1] == '[';
  if (bracketed) {
    --begin;
    ++end;  // the closing bracket
  }
  if (uri.portText.first != nullptr) end = uri.portText.afterLast;
  out.hostPort = asciiLower(std::string_view(begin, end));
  return out;
}

}  // namespace

SettingStatus checkGitSettings(Configuration& cfg, const Services& services) {
  // Cleared first, so that a disabled Git or a failed check cannot leave an earlier true in place.
  cfg.Git.Available = false;
  if (!cfg.Git.Enabled) return {};
  if (auto st = checkGitVersion(cfg, services); !st) {
    namespace S = settings;
    // The version check does not say which setting was at fault, so its error names all three that
    // can lead to it.
    return FailAt(std::move(st.error()), {S::Git::Executable, S::Git::MinVersion, S::Git::Enabled});
  }
  if (auto st = checkGitCredentials(cfg); !st) return st;
  cfg.Git.Available = true;
  return {};
}

util::Status resolveGitSettings(Configuration& cfg, const Services& services) {
  // Passes on the error alone and drops the setting keys that came with it.
  if (auto st = checkGitSettings(cfg, services); !st) return util::Fail(std::move(st.error().error));
  return {};
}

GitCredentials GetGitCredentials(const Configuration& cfg, const util::crypt::KeySource* key,
                                 std::string_view address) {
  const std::optional<repositoryAddress> addr = parseRepositoryAddress(address);
  if (!addr || addr->hostPort.empty()) return {};
  for (const auto& [name, cred] : cfg.GitCredential) {
    if (cred.Host == addr->hostPort && cred.Protocol.Value() == addr->scheme) {
      return GitCredentials{cred.Username, TryDecrypt(cred.Password, key)};
    }
  }
  return {};
}

}  // namespace vmq::config
