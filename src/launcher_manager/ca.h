// The private root certificate authority that issues the job launcher's TLS certificate. Each
// generation run makes a new root; its private key lives only in the DefaultRootCA value.
#pragma once

#include <string>
#include <utility>

#include "launcher_manager/openssl.h"
#include "util/error.h"
#include "util/files.h"

namespace vmq::launcher_manager {

inline constexpr char kOrganization[] = "Velmora, PBC";
inline constexpr char kHostKeyFile[] = "velmora-quorbit-launcher.key";
inline constexpr char kHostCertFile[] = "velmora-quorbit-launcher.cert";
inline constexpr char kRootCertFile[] = "velmora-quorbit-launcher.ca";
inline constexpr int tenYearDuration = 3650;  // days of the root's validity
inline constexpr int kHostCertDays = 365;
inline constexpr mode_t ownerOnlyMode = 0600;

// The three files NewSignedCertificate writes, as full paths.
struct CertificateFiles {
  std::string keyFile;
  std::string certFile;
  std::string rootFile;
};

class DefaultRootCA {
 public:
  // HandleCertificateRequest signs a PKCS#10 request (DER) with the root and returns the new
  // certificate's DER and the root certificate's DER. A request whose own signature does not
  // verify is refused.
  util::Result<std::pair<std::string, std::string>> HandleCertificateRequest(
      std::string_view csrDer) const;

  // NewSignedCertificate issues a host key and certificate for commonName, checks the
  // certificate against the root, and writes key, certificate and root as PEM files (0600,
  // owned by the owner account) into the directory. Errors are returned unchanged, except a
  // failed chain check: "failed to verify chain of trust: %s". Files written before a failure
  // stay as they are.
  // Each file is written under a temporary name in the directory (opened with OpenDirectory),
  // 0600 and owned from its creation, then renamed over whatever stood at its name.
  util::Result<CertificateFiles> NewSignedCertificate(const std::string& commonName) const;
  // The same into the directory already open, which is the authority's own.
  util::Result<CertificateFiles> NewSignedCertificate(const std::string& commonName,
                                                      const util::DirHandle& into) const;

  X509* RootCertificate() const { return caRootCert.get(); }
  const std::string& Directory() const { return dir; }
  const std::string& OwnerName() const { return owner; }

 private:
  friend util::Result<DefaultRootCA> NewRootCA(std::string dir, std::string owner);

  PKeyPtr caPrivateKey;
  X509Ptr caRootCert;
  std::string dir;
  std::string owner;
};

// NewRootCA generates a root key and self-signed certificate valid for ten years, keeping dir
// and owner for NewSignedCertificate. Writes nothing.
util::Result<DefaultRootCA> NewRootCA(std::string dir, std::string owner);

// VerifyServerCertificate checks cert against a pool that holds only root, for server
// authentication at the current time, without host-name check. Returns the verifier's message
// on failure.
util::Status VerifyServerCertificate(X509* cert, X509* root);

}  // namespace vmq::launcher_manager
