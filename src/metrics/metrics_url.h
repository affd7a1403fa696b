// The report address of METRICS_SERVER, parsed as an RFC 3986 URI reference.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::metrics {

struct MetricsURL {
  std::string text;    // re-serialised from the parsed form; what the reports are posted to
  std::string scheme;  // empty for a relative or scheme-less reference

  // String is the address for messages, with any password in it shown as "***".
  std::string String() const;
};

// ParseMetricsURL accepts any URI reference, relative and scheme-less ones included. Error,
// e.g.: parse "http://h/%zz": invalid URL escape "%zz"
util::Result<MetricsURL> ParseMetricsURL(std::string_view text);

// RedactPassword returns a URL text with the password of its user information replaced by
// "***", so that the address can go into messages.
std::string RedactPassword(std::string_view url);

}  // namespace vmq::metrics
