/*
 * Prints two SAML enumerations in lower case and lets an empty text choose a named value for each;
 * any other text goes to TextEnum.
 */
#include "config/schema/saml_types.h"

#include "util/ascii.h"

namespace vmq::config {

std::string SAMLNameIDFormat::TextForm(const std::string& canonical) { return util::AsciiLower(canonical); }
std::string SAMLSigningMethod::TextForm(const std::string& canonical) { return util::AsciiLower(canonical); }

util::Status SAMLNameIDFormat::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    Assign(kUnspecified);
    return {};
  }
  // Qualified, since a plain call would recurse.
  return TextEnum::UnmarshalText(text);
}

util::Status SAMLSigningMethod::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    Assign(kUnset);
    return {};
  }
  return TextEnum::UnmarshalText(text);
}

}  // namespace vmq::config
