#include "launcher/key.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>

#include "project/project.h"
#include "util/files.h"

namespace vmq::launcher {

using launcher_manager::BioPtr;
using launcher_manager::PKeyPtr;

std::string SigningKeyPath() {
  const char* path = std::getenv(kSigningKeyFileVariable);
  if (path != nullptr && *path != '\0') return path;
  return project::Path("etc/launcher-signing.pem");
}

util::Result<std::string> ReadSigningKey() {
  std::string path = SigningKeyPath();
  auto pem = util::ReadFile(path);
  if (!pem) return util::Fail("cannot read the launcher signing key: %s", pem.error());
  return pem;
}

util::Result<PKeyPtr> internalParseRSAPrivateKey(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return util::Fail("no key found");
  }
  std::string label = name;
  OPENSSL_free(name);
  OPENSSL_free(header);
  struct Wipe {
    unsigned char* p;
    long n;
    ~Wipe() { OPENSSL_clear_free(p, static_cast<size_t>(n)); }
  } wipe{data, len};
  if (label != "PRIVATE KEY") return util::Fail("unsupported key type %q", label);

  const unsigned char* p = data;
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
  PKeyPtr key(info ? EVP_PKCS82PKEY(info) : nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) {
    return util::Fail("unable to parse private key: %s",
                      launcher_manager::OpensslErrorText("malformed PKCS#8 key"));
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    const char* kind = EVP_PKEY_get0_type_name(key.get());
    return util::Fail("unexpected key type %s", kind ? kind : "unknown");
  }
  return key;
}

}  // namespace vmq::launcher
