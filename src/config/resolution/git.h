// Deployment from git repositories: the check of the git program and of the GitCredential
// subsections during resolution, and the credentials for one repository address.
#pragma once

#include <string>
#include <string_view>

#include "config/schema/config.h"
#include "config/schema/problem.h"
#include "config/schema/services.h"
#include "util/error.h"

namespace vmq::config {

// GitCredentials are plaintext; both empty when no GitCredential entry matches.
struct GitCredentials {
  std::string Username;
  std::string Password;

  bool operator==(const GitCredentials&) const = default;
};

// resolveGitSettings checks git when Git.Enabled is set: finds "git" through PATH when
// Git.Executable is empty, runs "EXECUTABLE --version" (through services.exe) and
// compares the reported version with Git.MinVersion (empty: "1.7.12"), then checks every
// GitCredential entry (Host, Password, Username given; Protocol "http" or "https"; hosts
// unique without regard to case) and stores its Host in lower case. Git.Available ends up
// true exactly when git is enabled and no error is returned. Informational lines go to
// services.logger. The caller turns an error into a warning; it never stops the server.
util::Status resolveGitSettings(Configuration& cfg, const Services& services);
// checkGitSettings is resolveGitSettings with the settings at fault: the GitCredential entry's
// key for a credential ("GitCredential \"gh\".Host"); Git.Executable, Git.MinVersion and
// Git.Enabled for the program and its version.
SettingStatus checkGitSettings(Configuration& cfg, const Services& services);

// GetGitCredentials returns the credentials of the entry whose Host equals the address's host
// and port (the port exactly as written; letter case does not matter, since resolution stores
// hosts in lower case) and whose Protocol equals its scheme; the password is decrypted with key,
// the key source resolution opened (Run::KeySource; a plain-text password, or any password
// without a key, is used as written, and a plain-text one is warned about once). An address
// that does not parse, or matches nothing, gives empty credentials. Only reads the resolved
// record: safe from any thread.
GitCredentials GetGitCredentials(const Configuration& cfg, const util::crypt::KeySource* key,
                                 std::string_view address);

}  // namespace vmq::config
