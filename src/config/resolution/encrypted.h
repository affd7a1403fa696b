// Secret settings (EncryptedString values): naming them for their plain-text warning, opening
// them on use, and sealing a value for an administrator.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "config/schema/settings.h"
#include "config/schema/settings_types.h"
#include "util/crypt/key_source.h"
#include "util/error.h"

namespace vmq::config {

// locateEncryptedStrings sets the Location of every EncryptedString in the configuration, the
// name its plain-text warning gives: "SMTP.Password", "Default_LDAP.BindPassword",
// `LDAP"corp".BindPassword`, `GitCredential"gh".Password` (no blanks). Each section is walked
// with its own name as parent, so `parent` does not change the result for a whole
// configuration; Load calls it once at its end with an empty parent.
void locateEncryptedStrings(Configuration& cfg, std::string_view parent = "");
// For one section record (or map entry): with a non-empty parent each EncryptedString key
// gets parent + "." + its field name; with an empty parent nothing is set.
void locateEncryptedStrings(const SectionInfo& section, void* record, std::string_view parent);

// TryDecrypt returns the text to use for a secret: the plaintext when the value opens with the
// key, otherwise the configured text, which is then used as plain text and warned about once
// per value through the standard log (naming only the Location, never the value). An empty
// value or an absent key gives the configured text without any warning. Safe to call from
// several threads on the same value.
std::string TryDecrypt(const EncryptedString& value, const util::crypt::KeySource* key);
inline std::string TryDecrypt(const EncryptedString& value,
                              const std::shared_ptr<util::crypt::KeySource>& key) {
  return TryDecrypt(value, key.get());
}

// KeyFileSettings are the settings the key file's path is made of, most responsible first:
// Database.SecretKeyFilename, then Database.Dir.
std::vector<Setting> KeyFileSettings();

// OpenKeyFile is util::crypt::NewKeySource with the warning as a message: what the server warns
// about the key file at every start ("Other accounts can read the key file PATH: ..."), without
// the "Warning: " of its log line; empty when there is nothing to say.
util::Result<std::shared_ptr<util::crypt::KeySource>> OpenKeyFile(const std::string& path, bool create,
                                                                  std::string& warning);

// The descriptors EncryptValue reads the plaintext from and prints the sealed text to; by
// default the process's standard input (0) and output (1). The terminal prompt with echo off is
// used only while the input is descriptor 0 and that is a terminal. A caller (an embedding
// program, a test) gives others.
struct EncryptStreams {
  int in = 0;
  int out = 1;
};

// EncryptValue does nothing and returns false unless the request is an encrypt run (the
// encrypt-config-value option). Then it reads one line from streams.in (from the terminal with
// echo off, or from a pipe or file), seals it with the key source resolution opened
// (services.keySource) and prints only the sealed text and a line feed to streams.out; notices
// go to the standard log. It returns true when it handled the request; the caller then ends the
// process. Without a key source it refuses and seals nothing.
util::Result<bool> EncryptValue(const Request& request, const Services& services, const EncryptStreams& streams = {});

}  // namespace vmq::config
