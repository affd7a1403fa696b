// Enumerations of the SAML settings.
#pragma once

#include "config/settings_types.h"

namespace vmq::config {

class SAMLIdPProfileType : public TextEnum<SAMLIdPProfileType> {
 public:
  static constexpr std::string_view kTypeName = "SAMLIdPProfileType";
  static const std::vector<std::string>& Enumerate();
  const std::string& Name() const { return value_; }
};
util::Result<SAMLIdPProfileType> NewSAMLIdPProfileType(std::string_view text);

// SAMLNameIDFormat stores "emailAddress" but prints (and names in errors) "emailaddress".
class SAMLNameIDFormat : public TextEnum<SAMLNameIDFormat> {
 public:
  static constexpr std::string_view kTypeName = "SAMLNameIDFormat";
  static const std::vector<std::string>& Enumerate();
  static std::string TextForm(const std::string& canonical);
  // The empty text gives "unspecified".
  util::Status UnmarshalText(std::string_view text);
  // The stored value in lower case.
  std::string String() const { return TextForm(value_); }
};
util::Result<SAMLNameIDFormat> NewSAMLNameIDFormat(std::string_view text);

// SAMLSigningMethod: the empty text means that no signing method is configured.
class SAMLSigningMethod : public TextEnum<SAMLSigningMethod> {
 public:
  static constexpr std::string_view kTypeName = "SAMLSigningMethod";
  static const std::vector<std::string>& Enumerate();
  static std::string TextForm(const std::string& canonical);
  util::Status UnmarshalText(std::string_view text);
  std::string String() const { return TextForm(value_); }
};
util::Result<SAMLSigningMethod> NewSAMLSigningMethod(std::string_view text);

class SAMLSSOInitiatedType : public TextEnum<SAMLSSOInitiatedType> {
 public:
  static constexpr std::string_view kTypeName = "SAMLSSOInitiatedType";
  static const std::vector<std::string>& Enumerate();
  bool CanIdPInitiate() const { return value_ == "IdP" || value_ == "IdPAndSP"; }
  bool CanSPInitiate() const { return value_ == "SP" || value_ == "IdPAndSP"; }
};
util::Result<SAMLSSOInitiatedType> NewSAMLSSOInitiatedType(std::string_view text);

}  // namespace vmq::config
