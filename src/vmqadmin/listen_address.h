// A listener's network address (HTTP.Listen, HTTPS.Listen, HTTPRedirect.Listen, Debug.Listen)
// as the server takes it, and whether two listeners would bind the same address.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vmqadmin/check_finding.h"

namespace vmq::vmqadmin {

struct ListenAddress {
  enum class Host {
    kAny,   // "", "0.0.0.0" or "::": every address of the machine, IPv4 and IPv6
    kIP,    // one IPv4 or IPv6 address
    kName,  // a host name, which the server looks up when it starts
  };
  Host kind = Host::kAny;
  std::string host{};                // as written, without brackets
  std::array<std::uint8_t, 16> ip{};  // kIP: IPv6, an IPv4 address in its mapped form
  std::string zone{};                // kIP: the IPv6 zone ("eth0" of fe80::1%eth0), if any
  std::uint16_t port = 0;            // "http" and "https" are 80 and 443

  bool operator==(const ListenAddress&) const = default;
};

// ParseListenAddress reads a non-empty listener value: HOST:PORT with HOST empty, an IPv4
// address, an IPv6 address in brackets or a host name, and PORT a number from 1 to 65535 or one
// of the service names "http" and "https". What is wrong comes back as an error Finding whose
// message does not name the setting (the caller writes "HTTP.Listen: " before it) and whose
// suggestion is the value meant, when it is plain, or the forms expected.
std::expected<ListenAddress, Finding> ParseListenAddress(std::string_view value);

enum class Overlap {
  kNo,
  kYes,    // the second listener to bind would fail: the address is in use
  kMaybe,  // a host name and an address on one port: it depends on what the name resolves to
};

// ListenersOverlap says whether two listeners would bind the same address as the kernel sees
// it: on one port, both on one address, or either on every address (":3939" overlaps
// "0.0.0.0:3939", "[::]:3939" and "127.0.0.1:3939").
Overlap ListenersOverlap(const ListenAddress& a, const ListenAddress& b);

}  // namespace vmq::vmqadmin
