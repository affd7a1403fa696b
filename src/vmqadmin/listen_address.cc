/*
 * Turns a listener value into a host kind, address bytes and a port, or into an error with a
 * suggestion, and compares two parsed listeners for a clash. ParseListenAddress settles the shape
 * first, hands a leading "[" to Bracketed, and classifies the host before it reads the port, so a
 * bad host is reported ahead of a bad port. IPv6 and Port double as probes: their success on the
 * pieces of a malformed value decides whether a corrected value is suggested. ListenersOverlap
 * relies on the uniform 16-byte form that parsing leaves.
 */
#include "vmqadmin/listen_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "util/ascii.h"
#include "util/sprintf.h"

namespace vmq::vmqadmin {
namespace {

constexpr std::string_view kForms = "write it as HOST:PORT, such as :3939, 127.0.0.1:3939 or [::1]:3939";

// Leaving out the suggestion gives the general forms; passing "" gives none.
std::unexpected<Finding> Wrong(std::string message, std::string suggestion = std::string(kForms)) {
  return std::unexpected(Finding{.message = std::move(message), .suggestion = std::move(suggestion)});
}

std::string DidYouMean(std::string_view value) { return util::Sprintf("did you mean %q?", value); }

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The explicit empty test is needed because all_of is true for an empty range.
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::array<std::uint8_t, 16>> IPv4(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;  // inet_pton would stop there
  std::array<std::uint8_t, 16> ip{};
  const std::string s(text);
  if (::inet_pton(AF_INET, s.c_str(), ip.data() + 12) != 1) return std::nullopt;
  ip[10] = ip[11] = 0xff;
  return ip;
}

// IPv6 reads an IPv6 address with an optional "%zone" after it.
std::optional<std::array<std::uint8_t, 16>> IPv6(std::string_view text, std::string* zone = nullptr) {
  // The zone is cut off first because inet_pton does not take one; a "%" with nothing after it is
  // refused.
  const size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    if (percent + 1 == text.size()) return std::nullopt;
    if (zone) zone->assign(text.substr(percent + 1));
    text = text.substr(0, percent);
  }
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::array<std::uint8_t, 16> ip{};
  const std::string s(text);
  if (::inet_pton(AF_INET6, s.c_str(), ip.data()) != 1) return std::nullopt;
  return ip;
}

// A name the resolver can look up: labels of letters, digits, "-" and "_", separated by dots,
// with at most one dot at the end.
bool IsHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!IsAlnum(c) && c != '-' && c != '_') return false;
    // Counts before comparing, so a label of 63 characters passes and the 64th fails.
    if (++label > 63) return false;
  }
  // A name that still ends in a dot, such as "a.." after one was removed, fails here.
  return label != 0;
}

bool IsUnspecified(const std::array<std::uint8_t, 16>& ip) {
  static constexpr std::array<std::uint8_t, 16> kZero{};
  static constexpr std::array<std::uint8_t, 16> kMappedZero{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  return ip == kZero || ip == kMappedZero;
}

// Port reads what follows the colon; `before` is the value up to and with the colon, for the
// suggestion.
std::expected<std::uint16_t, Finding> Port(std::string_view text, std::string_view before) {
  if (text.empty()) return Wrong("no port after the colon");
  if (IsDigits(text)) {
    // Leading zeros go before the length is judged, so "080" is 80; the last digit stays, so "0"
    // reaches the range test and fails there.
    std::string_view digits = text;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    unsigned long n = 0;
    // At most five digits are converted, so stoul cannot throw for a longer number; such a number
    // is out of range by its length alone.
    if (digits.size() <= 5) n = std::stoul(std::string(digits));
    if (digits.size() > 5 || n < 1 || n > 65535) {
      return Wrong(util::Sprintf("port %s is out of range (1 to 65535)", text), "");
    }
    return static_cast<std::uint16_t>(n);
  }
  if (text == "http") return 80;
  if (text == "https") return 443;
  const std::string lower = util::AsciiLower(text);
  std::string suggestion(kForms);
  if (lower == "http" || lower == "https") suggestion = DidYouMean(std::string(before) + lower);
  return Wrong(util::Sprintf("port %q is not a number, \"http\" or \"https\"", text), std::move(suggestion));
}

// Bracketed reads "[ADDRESS]:PORT".
std::expected<ListenAddress, Finding> Bracketed(std::string_view value) {
  const size_t close = value.find(']');
  if (close == std::string_view::npos) {
    // "[::1:3939": the "]" left out before the port.
    const std::string_view inner = value.substr(1);
    // Splits at the last colon: "::1:3939" gives "::1" and "3939", which both read. "[::1" gives
    // ":" and "1", and ":" is no address, so only the general forms are offered.
    const size_t colon = inner.rfind(':');
    if (colon != std::string_view::npos && IPv6(inner.substr(0, colon)) && Port(inner.substr(colon + 1), "")) {
      return Wrong("the \"[\" is not closed by a \"]\"",
                   DidYouMean(util::Sprintf("[%s]:%s", inner.substr(0, colon), inner.substr(colon + 1))));
    }
    return Wrong("the \"[\" is not closed by a \"]\"");
  }
  const std::string_view host = value.substr(1, close - 1);
  const std::string_view rest = value.substr(close + 1);
  ListenAddress out;
  // The host keeps its "%zone" here; IPv6 stores the zone separately as well.
  out.host.assign(host);
  if (auto ip = IPv6(host, &out.zone)) {
    out.ip = *ip;
    out.kind = IsUnspecified(out.ip) ? ListenAddress::Host::kAny : ListenAddress::Host::kIP;
  } else if (IPv4(host) || IsHostName(host)) {
    std::string suggestion = util::Sprintf("write it without brackets, as in %s:3939", host);
    if (rest.starts_with(':')) suggestion = DidYouMean(util::Sprintf("%s%s", host, rest));
    return Wrong("only an IPv6 address is written in brackets", std::move(suggestion));
  } else {
    return Wrong(util::Sprintf("%q is not an IPv6 address", host));
  }
  if (!rest.starts_with(':')) {
    std::string suggestion = util::Sprintf("write the port after a colon, as in [%s]:3939", host);
    // What follows the bracket may be a port that lacks its colon: "[::1]3939" becomes
    // "[::1]:3939". An empty rest is no port and keeps the general advice.
    if (Port(rest, "")) suggestion = DidYouMean(util::Sprintf("[%s]:%s", host, rest));
    return Wrong(util::Sprintf("no \":PORT\" after \"[%s]\"", host), std::move(suggestion));
  }
  // The second argument runs through the "]:", two characters past the index of the bracket.
  auto port = Port(rest.substr(1), value.substr(0, close + 2));
  if (!port) return std::unexpected(port.error());
  out.port = *port;
  return out;
}

}  // namespace

std::expected<ListenAddress, Finding> ParseListenAddress(std::string_view value) {
  if (value.empty()) return Wrong("no address: an empty value turns the listener off");
  if (const size_t scheme = value.find("://"); scheme != std::string_view::npos) {
    // A URL pasted in: its host and port are what was meant.
    std::string_view rest = value.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    std::string suggestion(kForms);
    // The recursion goes one level deep: `rest` was cut at its first slash, so it cannot hold
    // "://" again.
    if (rest.find(':') != std::string_view::npos && ParseListenAddress(rest)) suggestion = DidYouMean(rest);
    return Wrong("a URL, not a host:port", std::move(suggestion));
  }
  // Must precede the colon split, since the address in brackets has colons of its own.
  if (value.front() == '[') return Bracketed(value);
  const size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    std::string suggestion(kForms);
    // The port is tried first because "3939" and "https" would also pass as host names.
    if (Port(value, ":")) {
      suggestion = DidYouMean(util::Sprintf(":%s", value));
    } else if (IPv4(value) || IsHostName(value)) {
      suggestion = util::Sprintf("write the port after a colon, as in %s:3939", value);
    }
    return Wrong("not a host:port: no colon", std::move(suggestion));
  }
  const std::string_view host = value.substr(0, colon);
  const std::string_view port = value.substr(colon + 1);
  if (host.find(':') != std::string_view::npos) {
    std::string suggestion = "write an IPv6 address in brackets, as in [::1]:3939";
    // "::1:3939" splits into "::1" and "3939" and gets a corrected value; a bare "::1" splits into
    // ":" and "1" and gets the general advice.
    if (IPv6(host) && Port(port, "")) suggestion = DidYouMean(util::Sprintf("[%s]:%s", host, port));
    return Wrong("more than one colon: an IPv6 address must be written in brackets", std::move(suggestion));
  }
  ListenAddress out;
  out.host.assign(host);
  if (host.empty()) {
    out.kind = ListenAddress::Host::kAny;
  } else if (auto ip = IPv4(host)) {
    out.ip = *ip;
    out.kind = IsUnspecified(out.ip) ? ListenAddress::Host::kAny : ListenAddress::Host::kIP;
  } else if (std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    return Wrong(util::Sprintf("%q is not an IPv4 address", host));
  } else if (IsHostName(host)) {
    out.kind = ListenAddress::Host::kName;
  } else {
    return Wrong(util::Sprintf("%q is not an IP address or a host name", host));
  }
  auto number = Port(port, value.substr(0, colon + 1));
  if (!number) return std::unexpected(number.error());
  out.port = *number;
  return out;
}

Overlap ListenersOverlap(const ListenAddress& a, const ListenAddress& b) {
  using Host = ListenAddress::Host;
  if (a.port != b.port) return Overlap::kNo;
  // The wildcard test comes before the others, so a wildcard overlaps even a host name whose
  // address is not known.
  if (a.kind == Host::kAny || b.kind == Host::kAny) return Overlap::kYes;
  if (a.kind == Host::kIP && b.kind == Host::kIP) {
    // Equal addresses in different zones are different addresses: fe80::1%eth0 does not clash with
    // fe80::1%eth1.
    return a.ip == b.ip && a.zone == b.zone ? Overlap::kYes : Overlap::kNo;
  }
  if (a.kind == Host::kName && b.kind == Host::kName) {
    // Letter case and one final dot do not distinguish names, so both are removed for the
    // comparison.
    auto canonical = [](std::string_view name) {
      if (name.ends_with('.')) name.remove_suffix(1);
      return util::AsciiLower(name);
    };
    if (canonical(a.host) == canonical(b.host)) return Overlap::kYes;
  }
  // Two different names, or a name and an address, may still resolve to the same address.
  return Overlap::kMaybe;
}

}  // namespace vmq::vmqadmin
