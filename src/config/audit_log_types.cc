/*
 * Lists the audit log format's texts and builds a value from text through the shared NewEnum
 * helper.
 */
#include "config/audit_log_types.h"

namespace vmq::config {

const std::vector<std::string>& AuditLogFormatType::Enumerate() {
  static const std::vector<std::string> values{"none", "CSV", "JSON"};
  return values;
}

util::Result<AuditLogFormatType> NewAuditLogFormatType(std::string_view text) {
  return NewEnum<AuditLogFormatType>(text);
}

}  // namespace vmq::config
