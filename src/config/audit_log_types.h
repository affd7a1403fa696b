// Format of the server's audit log.
#pragma once

#include "config/settings_types.h"

namespace vmq::config {

class AuditLogFormatType : public TextEnum<AuditLogFormatType> {
 public:
  static constexpr std::string_view kTypeName = "AuditLogFormatType";
  static const std::vector<std::string>& Enumerate();
  // True when an audit log file is written ("CSV" or "JSON").
  bool IsRequiresOutput() const { return value_ == "CSV" || value_ == "JSON"; }
};
util::Result<AuditLogFormatType> NewAuditLogFormatType(std::string_view text);

}  // namespace vmq::config
