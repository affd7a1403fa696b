/*
 * Wraps OpenSSL's C calls for error text, DER and PEM so that callers deal in strings and owning
 * handles. Beside them stands the verify callback, which OpenSSL calls during a chain check and
 * whose return value decides whether the check goes on.
 */
#include "launcher_manager/openssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace vmq::launcher_manager {

std::string OpensslErrorText(std::string_view fallback) {
  unsigned long first = ERR_get_error();
  // Later entries are dropped too, or the next failure would be reported with a reason left over
  // from this one.
  ERR_clear_error();
  if (first == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(first);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(first, buf, sizeof buf);
  return buf;
}

int ServerChainVerifyCallback(int ok, X509_STORE_CTX* ctx) {
  // Depth 0 is the leaf, so the exception below reaches authorities only.
  if (ok || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_INVALID_PURPOSE ||
      X509_STORE_CTX_get_error_depth(ctx) == 0) {
    return ok;
  }
  // An authority that allows any extended key usage allows server authentication too; its
  // other duties (certificate signing, CA flag) are still required.
  X509* cert = X509_STORE_CTX_get_current_cert(ctx);
  uint32_t flags = cert ? X509_get_extension_flags(cert) : 0;
  bool anyUsage = (flags & EXFLAG_XKUSAGE) && (X509_get_extended_key_usage(cert) & XKU_ANYEKU);
  // A certificate without the key usage extension is unrestricted and counts as able to sign.
  bool signs = !(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(cert) & KU_KEY_CERT_SIGN);
  if (!anyUsage || !signs || X509_check_ca(cert) != 1) return ok;
  // Reset the error, or it stays the verdict of the whole chain.
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  return 1;
}

std::string X509ToDer(X509* cert) {
  unsigned char* out = nullptr;
  // With out null, i2d_X509 allocates the buffer itself, so it is freed here after the copy.
  int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

X509Ptr X509FromDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string PemBlock(std::string_view label, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  std::string name(label);
  char empty[] = "";
  PEM_write_bio(bio.get(), name.c_str(), empty, reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  char* data = nullptr;
  // data points into memory the BIO owns, so the text is copied before bio goes.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace vmq::launcher_manager
