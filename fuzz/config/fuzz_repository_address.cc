// Feeds one text as a repository address to GetGitCredentials and as an origin to
// sanitizeCORSOrigin, and checks what each promises: credentials come only from an entry whose
// host and protocol appear in the address; a valid origin is trimmed and has no final "/".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/resolution/cors.h"
#include "config/resolution/git.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const vmq::config::Configuration& credentials() {
  static const vmq::config::Configuration cfg = [] {
    vmq::config::Configuration c = vmq::config::NewConfiguration();
    (void)c.LoadFromText(
        "[GitCredential \"a\"]\nHost = github.com\nUsername = a\nPassword = pa\nProtocol = https\n"
        "[GitCredential \"b\"]\nHost = git.example.com:8443\nUsername = b\nPassword = pb\nProtocol = http\n"
        "[GitCredential \"c\"]\nHost = [::1]:3000\nUsername = c\nPassword = pc\nProtocol = https\n");
    return c;
  }();
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const vmq::config::GitCredentials got = vmq::config::GetGitCredentials(credentials(), nullptr, text);
  if (!got.Username.empty()) {
    const vmq::config::GitCredentialConfig& entry = credentials().GitCredential.at(got.Username);
    const std::string address = lower(text);
    Check(address.find(entry.Host) != std::string::npos);
    Check(address.starts_with(entry.Protocol.Value() + ":"));
    Check(got.Password == entry.Password.Raw());
  } else {
    Check(got.Password.empty());
  }

  const auto [origin, valid] = vmq::config::sanitizeCORSOrigin(text);
  if (valid) {
    Check(origin == "*" || origin.starts_with("http://") || origin.starts_with("https://"));
    Check(!origin.ends_with("/"));
    Check(text.find(origin) != std::string_view::npos);
  } else {
    Check(origin == text);
  }
  return 0;
}
