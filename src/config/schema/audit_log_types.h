// Format of the server's audit log (its values are in settings_enums.def).
#pragma once

#include "config/schema/settings_types.h"

namespace vmq::config {

class AuditLogFormatType : public TextEnum<AuditLogFormatType, AuditLogFormatTypeValues> {
 public:
  using TextEnum::TextEnum;
  // True when an audit log file is written ("CSV" or "JSON").
  bool IsRequiresOutput() const { return *this == kCSV || *this == kJSON; }
};

}  // namespace vmq::config
