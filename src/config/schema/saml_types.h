// Enumerations of the SAML settings (their values are in settings_enums.def).
#pragma once

#include "config/schema/settings_types.h"

namespace vmq::config {

class SAMLIdPProfileType : public TextEnum<SAMLIdPProfileType, SAMLIdPProfileTypeValues> {
 public:
  using TextEnum::TextEnum;
  const std::string& Name() const { return Value(); }
};

// SAMLNameIDFormat stores "emailAddress" but prints (and names in errors) "emailaddress".
class SAMLNameIDFormat : public TextEnum<SAMLNameIDFormat, SAMLNameIDFormatValues> {
 public:
  using TextEnum::TextEnum;
  static std::string TextForm(const std::string& canonical);
  // The empty text gives "unspecified".
  util::Status UnmarshalText(std::string_view text);
  // The stored value in lower case.
  std::string String() const { return TextForm(Value()); }
};

// SAMLSigningMethod: the empty text means that no signing method is configured.
class SAMLSigningMethod : public TextEnum<SAMLSigningMethod, SAMLSigningMethodValues> {
 public:
  using TextEnum::TextEnum;
  static std::string TextForm(const std::string& canonical);
  util::Status UnmarshalText(std::string_view text);
  std::string String() const { return TextForm(Value()); }
};

class SAMLSSOInitiatedType : public TextEnum<SAMLSSOInitiatedType, SAMLSSOInitiatedTypeValues> {
 public:
  using TextEnum::TextEnum;
  bool CanIdPInitiate() const { return *this == kIdP || *this == kIdPAndSP; }
  bool CanSPInitiate() const { return *this == kSP || *this == kIdPAndSP; }
};

}  // namespace vmq::config
