#include "config/uri_id_type.h"

#include "util/ascii.h"

namespace vmq::config {

namespace {

// Returns the listed value equal to the upper-cased text, or nullptr.
const std::string* MatchUpper(std::string_view text, const std::vector<std::string>& values) {
  const std::string upper = util::AsciiUpper(text);
  for (const auto& v : values) {
    if (v == upper) return &v;
  }
  return nullptr;
}

}  // namespace

const std::vector<std::string>& URIIdType::Enumerate() {
  static const std::vector<std::string> values{"ID_ONLY", "GUID_ONLY", "ID_AND_GUID"};
  return values;
}

const std::vector<std::string>& VariantURIIdType::Enumerate() {
  static const std::vector<std::string> values{"ID_ONLY", "KEY_ONLY", "ID_AND_KEY"};
  return values;
}

util::Status URIIdType::UnmarshalText(std::string_view text) {
  const std::string* match = MatchUpper(text, Enumerate());
  if (match == nullptr) {
    return util::Fail(
        "cannot parse URIIdType string '%s'; valid values are 'ID_ONLY', 'GUID_ONLY', or "
        "'ID_AND_GUID'",
        text);
  }
  value_ = *match;
  return {};
}

util::Status VariantURIIdType::UnmarshalText(std::string_view text) {
  const std::string* match = MatchUpper(text, Enumerate());
  if (match == nullptr) {
    return util::Fail(
        "cannot parse VariantURIIdType string '%s'; valid values are 'ID_ONLY', 'KEY_ONLY', or "
        "'ID_AND_KEY'",
        text);
  }
  value_ = *match;
  return {};
}

util::Result<URIIdType> NewURIIdType(std::string_view text) { return NewEnum<URIIdType>(text); }
util::Result<VariantURIIdType> NewVariantURIIdType(std::string_view text) {
  return NewEnum<VariantURIIdType>(text);
}

}  // namespace vmq::config
