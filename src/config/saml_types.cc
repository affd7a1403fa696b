/*
 * Supplies the value lists of the SAML enumerations and the two parsers that handle empty text
 * themselves before leaving the rest to TextEnum.
 */
#include "config/saml_types.h"

#include "util/ascii.h"

namespace vmq::config {

const std::vector<std::string>& SAMLIdPProfileType::Enumerate() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> values{"default", "okta", "onelogin", "azure", "jumpcloud"};
  return values;
}

const std::vector<std::string>& SAMLNameIDFormat::Enumerate() {
  static const std::vector<std::string> values{"unspecified", "transient", "emailAddress",
                                               "persistent"};
  return values;
}

const std::vector<std::string>& SAMLSigningMethod::Enumerate() {
  static const std::vector<std::string> values{"sha1", "sha256", "sha512"};
  return values;
}

const std::vector<std::string>& SAMLSSOInitiatedType::Enumerate() {
  // CanIdPInitiate and CanSPInitiate compare value_ with these spellings, case included, so a
  // change here must be made there too.
  static const std::vector<std::string> values{"IdP", "SP", "IdPAndSP"};
  return values;
}

std::string SAMLNameIDFormat::TextForm(const std::string& canonical) { return util::AsciiLower(canonical); }
std::string SAMLSigningMethod::TextForm(const std::string& canonical) { return util::AsciiLower(canonical); }

util::Status SAMLNameIDFormat::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    value_ = "unspecified";
    return {};
  }
  return TextEnum::UnmarshalText(text);
}

// Empty text is accepted here although the list has no empty entry; value_ is then empty, and so
// is what String() returns.
util::Status SAMLSigningMethod::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    value_.clear();
    return {};
  }
  return TextEnum::UnmarshalText(text);
}

util::Result<SAMLIdPProfileType> NewSAMLIdPProfileType(std::string_view text) {
  return NewEnum<SAMLIdPProfileType>(text);
}
util::Result<SAMLNameIDFormat> NewSAMLNameIDFormat(std::string_view text) {
  return NewEnum<SAMLNameIDFormat>(text);
}
util::Result<SAMLSigningMethod> NewSAMLSigningMethod(std::string_view text) {
  return NewEnum<SAMLSigningMethod>(text);
}
util::Result<SAMLSSOInitiatedType> NewSAMLSSOInitiatedType(std::string_view text) {
  return NewEnum<SAMLSSOInitiatedType>(text);
}

}  // namespace vmq::config
