#include "config/schema/uri_id_type.h"

#include "util/ascii.h"

namespace vmq::config {

namespace {

// Stores the value whose text is the upper-cased text; false, and value unchanged, when none is.
template <class T>
bool assignUpper(T& value, std::string_view text) {
  const auto code = T::Vocabulary().FindExact(util::AsciiUpper(text));
  if (code) value = T(static_cast<typename T::Code>(*code));
  return code.has_value();
}

}  // namespace

util::Status URIIdType::UnmarshalText(std::string_view text) {
  if (assignUpper(*this, text)) return {};
  return util::Fail(
      "cannot parse URIIdType string '%s'; valid values are 'ID_ONLY', 'GUID_ONLY', or 'ID_AND_GUID'", text);
}

util::Status VariantURIIdType::UnmarshalText(std::string_view text) {
  if (assignUpper(*this, text)) return {};
  return util::Fail(
      "cannot parse VariantURIIdType string '%s'; valid values are 'ID_ONLY', 'KEY_ONLY', or 'ID_AND_KEY'", text);
}

}  // namespace vmq::config
