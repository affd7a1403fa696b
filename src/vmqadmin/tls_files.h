// A listener's certificate and private key files (HTTPS.Certificate, HTTPS.Key), loaded with
// OpenSSL as the server loads them: what would stop it, or its clients, from using them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "vmqadmin/check_finding.h"

namespace vmq::vmqadmin {

// The pair to check: each file's setting, for the messages, and its path as resolved.
struct KeyPairFiles {
  std::string certificateSetting = "HTTPS.Certificate";
  std::string certificate{};
  std::string keySetting = "HTTPS.Key";
  std::string key{};
};

struct KeyPairFinding {
  enum class File { kCertificate, kKey };  // the setting it is placed at
  enum class Kind {
    kNotSet,
    kUnreadable,   // missing, a directory, not a regular file, too large
    kNotPEM,       // no PEM block at all (a DER file among them)
    kSwapped,      // the certificate file holds the key and the key file the certificate
    kWrongBlock,   // the certificate file holds only a key, or the key file only certificates
    kUnparsable,   // a block that does not decode
    kEncrypted,    // a key protected by a passphrase
    kMismatch,     // the key is not the certificate's
    kExpired,      // a warning: the server starts, clients refuse it
    kNotYetValid,  // a warning, the same
  };
  File file;
  Kind kind;
  Finding finding;
};

// The largest certificate or key file read: a chain of a few certificates is some kilobytes.
inline constexpr std::size_t kMaxTLSFileSize = std::size_t{1} << 20;

// CheckKeyPair reads both files (root's files, named by the administrator: a regular file, of at
// most kMaxTLSFileSize) and finds what is wrong: for each file the first thing that keeps the
// server from using it, then a key that is not the certificate's, then the certificate's
// validity at `now`. The certificate file is the server's certificate, then any authority
// certificates of its chain; blocks of other kinds in either file are passed over, as the server
// passes over them. Messages name the settings and the files, never what a key file holds. Both
// files good: no findings.
std::vector<KeyPairFinding> CheckKeyPair(const KeyPairFiles& files, std::chrono::system_clock::time_point now);

// WarmTLS loads OpenSSL's configuration and the decoders of its providers, which the first key
// that CheckKeyPair reads would otherwise wait for (milliseconds): a check runs it on a thread
// of its own while it reads the files. Thread-safe.
void WarmTLS();

}  // namespace vmq::vmqadmin
