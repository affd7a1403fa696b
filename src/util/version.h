// Versions as written ("1.2.3-4") with their numeric components, compared part by part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vmq::util {

// Version keeps the text exactly as supplied; "." and "-" separate the components, so
// 1.2.3-4 has the components 1, 2, 3 and the revision 4.
class Version {
 public:
  Version() = default;  // unset
  // A version of text, not yet parsed, whose Parse accepts min to max components.
  Version(std::string text, std::int64_t min, std::int64_t max)
      : text_(std::move(text)), min_(min), max_(max) {}

  // Parse splits the text at "." and "-" (empty pieces are dropped) and reads each piece as
  // a decimal number (a leading "+" allowed, 64 bits). Errors: "Unable to parse version:
  // '<text>'. Component count out of range.", "Unable to parse version: '<text>'"; on
  // failure the earlier components stay.
  Status Parse();

  bool IsSet() const { return !text_.empty(); }
  // String is the text as supplied, not rebuilt from the components.
  const std::string& String() const { return text_; }
  const std::vector<std::int64_t>& Parts() const { return parts_; }
  // Part is component i counting from 0, or 0 beyond the last one.
  std::int64_t Part(std::size_t i) const { return i < parts_.size() ? parts_[i] : 0; }
  std::int64_t Major() const { return Part(0); }
  std::int64_t Minor() const { return Part(1); }
  std::int64_t Patch() const { return Part(2); }
  std::int64_t Rev() const { return Part(3); }

  bool operator==(const Version&) const = default;

 private:
  std::string text_;
  std::vector<std::int64_t> parts_;
  std::int64_t min_ = 0;
  std::int64_t max_ = std::numeric_limits<std::int64_t>::max();
};

// NewVersion makes a version without component limits and parses a non-empty text at once;
// the empty text gives an unset version.
Result<Version> NewVersion(std::string_view text);

// CompareVersions gives -1, 0 or 1. An unset a is below everything (even an unset b); a set
// a is above an unset b. Components compare as numbers, and a version that extends another
// is above it: 1.2 < 1.2.0 < 1.10.
int CompareVersions(const Version& a, const Version& b);

}  // namespace vmq::util
