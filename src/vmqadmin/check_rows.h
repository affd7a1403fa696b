// The check's rows of what the configuration points to and how its files are written, besides
// the key file, the secrets and the files of the authentication providers (check.cc). Each row
// reports problems with their settings; those it does not place itself are placed at the first
// of them that a file or the command line set. None reads a file or runs a program more than
// once per file or setting.
#pragma once

#include <vector>

#include "config/schema/ini_reader.h"
#include "config/schema/problem.h"
#include "vmqadmin/check.h"

namespace vmq::vmqadmin {

// CheckListeners: each listener's address (HTTP, HTTPS, HTTPRedirect and Debug), and two
// listeners on one address, an error at the later one naming both.
void CheckListeners(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckTLS: with HTTPS.Listen, the certificate and key loaded as the server loads them
// (CheckKeyPair), and HTTPS.MinimumTLS above HTTPS.MaximumTLS.
void CheckTLS(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckDirectories: the directories the server makes or uses that are something else, or whose
// first folder on disk is (Server.DataDir, Server.TempDir, ...); the log files whose directory
// is missing; the R installations and Python executables that do not exist.
void CheckDirectories(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// WrittenPaths: the path settings that the files and options set, with their texts, for
// Checked::writtenPaths (a subsection's copy of Default_LDAP is left to Default_LDAP).
std::vector<std::pair<config::Setting, std::vector<std::string>>> WrittenPaths(const Checked& c);

// CheckPathValues: a path setting written with a variable that is not set here, or with a "~",
// as the files and options wrote it.
void CheckPathValues(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckCutValues: every statement whose value the reader cut at a ";" or "#" that follows a
// non-blank (FindCutValue), at its line.
void CheckCutValues(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckLDAP: with the LDAP provider, LDAP TLS and StartTLS both on (a warning) and BindPassword
// with BindPasswordFile (an error, as their documentation says), per LDAP section.
void CheckLDAP(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckGitCredentials: with git enabled, every GitCredential rule of resolution for every entry
// (resolution stops at the first and turns git off): warnings, since the server starts.
void CheckGitCredentials(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckEdition: cloud-only settings set on premises, and VELMORA_QUORBIT_EDITION written as
// "cloud" in another letter case or with blanks, which selects the on-premises edition.
void CheckEdition(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);

// CheckFileEncodings replaces what the reader found in files that are not plain UTF-8: a file
// saved as UTF-16 is one error at the file instead of everything the reader found in it, and a
// byte-order mark inside a file is an error at its line instead of what the reader found there.
// `problems` are the reader's, at their files and lines.
void CheckFileEncodings(const config::ReadCheck& read, std::vector<Problem>& problems);

}  // namespace vmq::vmqadmin
