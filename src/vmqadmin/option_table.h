// The server's command-line options as data, read from the option table (config/flags.def):
// which edition has each, whether it takes a value, and the setting it writes. explain and the
// bash completion are made from it, so that neither keeps a list of options of its own.
#pragma once

#include <string_view>
#include <vector>

#include "config/schema/settings.h"

namespace vmq::vmqadmin {

// The editions an option or a setting belongs to.
enum class Edition { Both, OnPremises, Cloud };

// EditionName is "both", "on-premises" or "cloud".
std::string_view EditionName(Edition e);

struct OptionRow {
  std::string_view name;   // without dashes: "listen"
  std::string_view usage;  // the help text
  Edition edition = Edition::Both;
  // The option is yes/no-style: given alone it means yes, and a value must follow "=".
  bool bare = false;
  // The setting it writes: a key of a plain section, or of the default scheduler record
  // (Scheduler, subsection ""); none (no section) for the options of vmqadmin's tasks and those
  // that change nothing (-config, -prefix, -preload).
  config::Setting setting;
};

// OptionTable is every option of both editions, in the table's order.
const std::vector<OptionRow>& OptionTable();

// OptionsOf are the rows of the options that write the key (two write the disabled protocols).
std::vector<const OptionRow*> OptionsOf(const config::KeyInfo& key);

}  // namespace vmq::vmqadmin
