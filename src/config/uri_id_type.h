// How content and variants are addressed in URLs: by numeric id, by GUID/key, or by both.
#pragma once

#include "config/settings_types.h"

namespace vmq::config {

// URIIdType matches its values after upper-casing; a bad text leaves the value unchanged.
class URIIdType : public TextEnum<URIIdType> {
 public:
  static constexpr std::string_view kTypeName = "URIIdType";
  static const std::vector<std::string>& Enumerate();
  util::Status UnmarshalText(std::string_view text);
  bool IsIdAllowed() const { return value_ == "ID_ONLY" || value_ == "ID_AND_GUID"; }
  bool IsGuidAllowed() const { return value_ == "GUID_ONLY" || value_ == "ID_AND_GUID"; }
};
util::Result<URIIdType> NewURIIdType(std::string_view text);

// VariantURIIdType matches its values after upper-casing; a bad text leaves the value unchanged.
class VariantURIIdType : public TextEnum<VariantURIIdType> {
 public:
  static constexpr std::string_view kTypeName = "VariantURIIdType";
  static const std::vector<std::string>& Enumerate();
  util::Status UnmarshalText(std::string_view text);
  bool IsIdAllowed() const { return value_ == "ID_ONLY" || value_ == "ID_AND_KEY"; }
  bool IsKeyAllowed() const { return value_ == "KEY_ONLY" || value_ == "ID_AND_KEY"; }
};
util::Result<VariantURIIdType> NewVariantURIIdType(std::string_view text);

}  // namespace vmq::config
