// vmqadmin explain: what one setting or section of the schema is, told from the schema's tables
// (settings*.def, settings_enums.def) and the option table (flags.def) alone, as text or JSON.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/settings.h"
#include "util/error.h"

namespace vmq::vmqadmin {

// AllowedValues are the values of an enumeration key as its type lists them: the public ones,
// then the internal ones (accepted, not advertised).
struct AllowedValues {
  std::vector<std::string> shown, internal;
};
// AllowedValuesOf is nullopt for a key that is no enumeration.
std::optional<AllowedValues> AllowedValuesOf(const config::KeyInfo& key);

// SettingFault is a name explain cannot take: the message and, when a name is close, a
// suggestion ("did you mean \"Server.Address\"?").
struct SettingFault {
  std::string message;
  std::string suggestion;
};

// FindSettingByName reads a setting's name as explain takes it: "Section.Key" or "Section",
// letter case ignored and "-" for "_" in the section (Default-LDAP), a subsection in double
// quotes after the section (`Scheduler "vivra".MaxProcesses`, `LDAP "corp"`). A Scheduler
// subsection must name an app mode. The result names no key for a section alone.
std::expected<config::Setting, SettingFault> FindSettingByName(std::string_view name);

// ExplainText and ExplainJSON are what `vmqadmin explain` prints for a setting or a section
// (see docs/vmqadmin.md), line feed included.
std::string ExplainText(const config::Setting& setting);
std::string ExplainJSON(const config::Setting& setting);

// Explain runs `vmqadmin explain NAME [--format text|json]` over the words after the command and
// returns the exit status: 0 (also after the usage for -h), or 2 after a line on standard error
// for a name it cannot take (with the nearest name when one is close) or a command line it cannot
// use; 1 when standard output cannot be written.
int Explain(std::span<const std::string> words);

}  // namespace vmq::vmqadmin
