// The server's request-signing key: an RSA private key in PKCS#8 PEM, kept outside the code.
#pragma once

#include <string>
#include <string_view>

#include "launcher_manager/openssl.h"
#include "util/error.h"

namespace vmq::launcher {

// The environment variable that names the signing key file.
inline constexpr char kSigningKeyFileVariable[] = "VELMORA_QUORBIT_LAUNCHER_KEY_FILE";

// SigningKeyPath is $VELMORA_QUORBIT_LAUNCHER_KEY_FILE when set and not empty, else
// "etc/launcher-signing.pem" below the installation root.
std::string SigningKeyPath();

// ReadSigningKey returns the PEM text of the signing key file.
// Error: "cannot read the launcher signing key: open PATH: ...".
util::Result<std::string> ReadSigningKey();

// internalParseRSAPrivateKey takes the first PEM block, which must be a PKCS#8 "PRIVATE KEY"
// holding an RSA key. Errors: "no key found", "unsupported key type "LABEL"", "unable to parse
// private key: ...", "unexpected key type KIND".
util::Result<launcher_manager::PKeyPtr> internalParseRSAPrivateKey(std::string_view pem);

}  // namespace vmq::launcher
