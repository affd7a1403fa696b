#include "metrics/proxy_environment.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <string>

namespace vmq::metrics {
namespace {

// Getenv is what libcurl's curl_getenv gives: an empty value is no value.
const char* Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ParseIPv4 reads a dotted IPv4 address as inet_pton does (four decimal parts).
bool ParseIPv4(std::string_view text, uint32_t& address) {
  if (text.size() >= INET_ADDRSTRLEN) return false;
  const std::string owned(text);
  in_addr a{};
  if (::inet_pton(AF_INET, owned.c_str(), &a) != 1) return false;
  address = ntohl(a.s_addr);
  return true;
}

// MatchesIPv4 compares address with an entry "a.b.c.d" or "a.b.c.d/bits"; an entry that is not
// an address, or bits above 32, matches nothing.
bool MatchesIPv4(uint32_t address, std::string_view entry) {
  unsigned bits = 32;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    bits = static_cast<unsigned>(std::atoi(std::string(entry.substr(slash + 1)).c_str()));
    entry = entry.substr(0, slash);
    // libcurl reads "/0" (or a text that is no number) as no mask at all: the whole address.
    if (bits == 0) bits = 32;
  }
  uint32_t check = 0;
  if (bits > 32 || !ParseIPv4(entry, check)) return false;
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (address & mask) == (check & mask);
}

bool MatchesName(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() == name.size()) return EqualFold(entry, name);
  // A domain: "example.com" matches "www.example.com", not "nonexample.com".
  return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
         EqualFold(entry, name.substr(name.size() - entry.size()));
}

}  // namespace

bool NoProxyMatches(std::string_view noProxy, std::string_view host) {
  if (host.empty() || noProxy.empty()) return false;
  if (noProxy == "*") return true;
  uint32_t address = 0;
  const bool isIPv4 = ParseIPv4(host, address);
  if (!isIPv4 && host.back() == '.') host.remove_suffix(1);
  size_t i = 0;
  while (i < noProxy.size()) {
    while (i < noProxy.size() && IsBlank(noProxy[i])) i++;
    const size_t start = i;
    while (i < noProxy.size() && !IsBlank(noProxy[i]) && noProxy[i] != ',') i++;
    const std::string_view entry = noProxy.substr(start, i - start);
    if (!entry.empty() && (isIPv4 ? MatchesIPv4(address, entry) : MatchesName(host, entry))) return true;
    while (i < noProxy.size() && (IsBlank(noProxy[i]) || noProxy[i] == ',')) i++;
  }
  return false;
}

bool ProxyFromEnvironmentApplies(std::string_view scheme, std::string_view host) {
  const char* noProxy = Getenv("no_proxy");
  if (noProxy == nullptr) noProxy = Getenv("NO_PROXY");
  if (noProxy != nullptr && NoProxyMatches(noProxy, host)) {
    return false;
  }
  std::string name;
  for (char c : scheme) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  name += "_proxy";
  if (Getenv(name.c_str()) != nullptr) return true;
  if (name != "http_proxy") {
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (Getenv(name.c_str()) != nullptr) return true;
  }
  return Getenv("all_proxy") != nullptr || Getenv("ALL_PROXY") != nullptr;
}

}  // namespace vmq::metrics
