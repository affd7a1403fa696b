// A configuration file's encoding: the reader takes UTF-8, with a byte-order mark at the start
// or without one.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "vmqadmin/check_finding.h"

namespace vmq::vmqadmin {

// DetectUTF16 tells a file saved as UTF-16 from UTF-8 by its first bytes: a UTF-16 byte-order
// mark, or without one a NUL byte in every other place (the reader would report each as an
// illegal character). One error for the whole file (line 0), naming the byte order.
std::optional<Finding> DetectUTF16(std::string_view text);

// The UTF-8 byte-order marks found after the start of a file, where the reader takes them for
// text: what two files joined into one leave. One error at the line of each, for the first
// kMaxStrayBOMs of them; `count` is how many the file holds.
struct StrayBOMs {
  std::vector<Finding> findings;
  std::size_t count = 0;
};
inline constexpr std::size_t kMaxStrayBOMs = 20;
StrayBOMs FindStrayBOMs(std::string_view text);

}  // namespace vmq::vmqadmin
