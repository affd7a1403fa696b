// The reader of the configuration file dialect (INI style, the git configuration family).
#pragma once

#include <string_view>

#include "util/error.h"

namespace vmq::config {

class Configuration;

// ReadConfigText applies configuration text to the record: plain sections first, then the
// sections with named subsections (so new LDAP entries copy the file's final Default_LDAP).
// Unknown sections and keys are noted ("can't store data at ...") and reading goes on; any
// other error stops the read there. Values stored before a failure stay. Every message names
// its line ("(line N)"); several are joined with "; ".
//
// At most kMaxSubsections entries per map section are created, so that memory stays bounded by
// the text's size.
util::Status ReadConfigText(Configuration& cfg, std::string_view text);

inline constexpr size_t kMaxSubsections = 1000;

}  // namespace vmq::config
