// How content and variants are addressed in URLs: by numeric id, by GUID/key, or by both (their
// values are in settings_enums.def).
#pragma once

#include "config/schema/settings_types.h"

namespace vmq::config {

// URIIdType matches its values after upper-casing; a bad text leaves the value unchanged.
class URIIdType : public TextEnum<URIIdType, URIIdTypeValues> {
 public:
  using TextEnum::TextEnum;
  util::Status UnmarshalText(std::string_view text);
  bool IsIdAllowed() const { return *this == kIdOnly || *this == kIdAndGuid; }
  bool IsGuidAllowed() const { return *this == kGuidOnly || *this == kIdAndGuid; }
};

// VariantURIIdType matches its values after upper-casing; a bad text leaves the value unchanged.
class VariantURIIdType : public TextEnum<VariantURIIdType, VariantURIIdTypeValues> {
 public:
  using TextEnum::TextEnum;
  util::Status UnmarshalText(std::string_view text);
  bool IsIdAllowed() const { return *this == kIdOnly || *this == kIdAndKey; }
  bool IsKeyAllowed() const { return *this == kKeyOnly || *this == kIdAndKey; }
};

}  // namespace vmq::config
