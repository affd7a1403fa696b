#include "launcher_manager/ca.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <ctime>
#include <optional>
#include <string_view>

#include "launcher_manager/util.h"
#include "util/path.h"
#include "util/random.h"

namespace vmq::launcher_manager {
namespace {

using NamePtr = std::unique_ptr<X509_NAME, OpensslDeleter<X509_NAME, X509_NAME_free>>;
using AsnIntPtr = std::unique_ptr<ASN1_INTEGER, OpensslDeleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using GeneralNamesPtr =
    std::unique_ptr<GENERAL_NAMES, OpensslDeleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

void freeExtensions(STACK_OF(X509_EXTENSION) * exts) {
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}
using ExtensionsPtr =
    std::unique_ptr<STACK_OF(X509_EXTENSION), OpensslDeleter<STACK_OF(X509_EXTENSION), freeExtensions>>;

util::Result<PKeyPtr> generateRsaKey() {
  PKeyPtr key(EVP_RSA_gen(2048));
  if (!key) return util::Fail("crypto/rsa: %s", OpensslErrorText("key generation failed"));
  return key;
}

// randomSerial draws a uniformly random integer in [0, 2^128) from the kernel's random source.
util::Result<AsnIntPtr> randomSerial() {
  unsigned char bytes[16];
  if (auto st = util::RandomBytes(bytes, sizeof bytes); !st) return util::Fail(st.error());
  BignumPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  AsnIntPtr serial(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
  if (!serial) return util::Fail("x509: %s", OpensslErrorText("cannot encode serial number"));
  return serial;
}

util::Result<NamePtr> organizationName(const std::string* commonName) {
  NamePtr name(X509_NAME_new());
  auto add = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  if (!name || !add("O", kOrganization) || (commonName != nullptr && !add("CN", *commonName))) {
    return util::Fail("x509: %s", OpensslErrorText("cannot build subject"));
  }
  return name;
}

util::Status addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  bool ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  if (!ok) return util::Fail("x509: cannot add %s: %s", OBJ_nid2sn(nid), OpensslErrorText("failed"));
  return {};
}

util::Status setValidity(X509* cert, int days) {
  time_t now = time(nullptr);
  if (X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, &now) == nullptr) {
    return util::Fail("x509: %s", OpensslErrorText("cannot set validity"));
  }
  return {};
}

// dnsNamesOf returns the DNS names of a request's subject alternative names, or null.
GeneralNamesPtr dnsNamesOf(X509_REQ* req) {
  ExtensionsPtr exts(X509_REQ_get_extensions(req));
  if (!exts) return nullptr;
  GeneralNamesPtr all(
      static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts.get(), NID_subject_alt_name, nullptr, nullptr)));
  if (!all) return nullptr;
  GeneralNamesPtr dns(sk_GENERAL_NAME_new_null());
  for (int i = 0; i < sk_GENERAL_NAME_num(all.get()); ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(all.get(), i);
    if (gn->type != GEN_DNS) continue;
    sk_GENERAL_NAME_push(dns.get(), GENERAL_NAME_dup(gn));
  }
  if (sk_GENERAL_NAME_num(dns.get()) == 0) return nullptr;
  return dns;
}

util::Result<std::string> newCertificateRequest(EVP_PKEY* key, const std::string& commonName) {
  X509ReqPtr req(X509_REQ_new());
  auto subject = organizationName(&commonName);
  if (!subject) return util::Fail(subject.error());
  GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* dns = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  ASN1_STRING_set(text, commonName.data(), static_cast<int>(commonName.size()));
  GENERAL_NAME_set0_value(dns, GEN_DNS, text);
  sk_GENERAL_NAME_push(names.get(), dns);
  STACK_OF(X509_EXTENSION)* rawExts = nullptr;
  bool added = X509V3_add1_i2d(&rawExts, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
  ExtensionsPtr exts(rawExts);
  bool ok = req && added && X509_REQ_set_version(req.get(), 0) == 1 &&
            X509_REQ_set_subject_name(req.get(), subject->get()) == 1 &&
            X509_REQ_set_pubkey(req.get(), key) == 1 &&
            X509_REQ_add_extensions(req.get(), exts.get()) == 1 &&
            X509_REQ_sign(req.get(), key, EVP_sha256()) > 0;
  if (!ok) return util::Fail("x509: %s", OpensslErrorText("cannot create certificate request"));
  unsigned char* out = nullptr;
  int n = i2d_X509_REQ(req.get(), &out);
  if (n <= 0) return util::Fail("x509: %s", OpensslErrorText("cannot encode certificate request"));
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

std::string privateKeyPem(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  int n = i2d_PrivateKey(key, &out);  // PKCS#1 RSAPrivateKey for an RSA key
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_cleanse(out, static_cast<size_t>(n));
  OPENSSL_free(out);
  std::string pem = PemBlock("RSA PRIVATE KEY", der);
  OPENSSL_cleanse(der.data(), der.size());
  return pem;
}

}  // namespace

util::Result<DefaultRootCA> NewRootCA(std::string dir, std::string owner) {
  auto key = generateRsaKey();
  if (!key) return util::Fail(key.error());
  auto serial = randomSerial();
  if (!serial) return util::Fail(serial.error());
  auto subject = organizationName(nullptr);
  if (!subject) return util::Fail(subject.error());

  // createCATemplate: a self-signed certificate authority without path length limit.
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_set_serialNumber(cert.get(), serial->get()) != 1 ||
      X509_set_subject_name(cert.get(), subject->get()) != 1 ||
      X509_set_issuer_name(cert.get(), subject->get()) != 1 ||
      X509_set_pubkey(cert.get(), key->get()) != 1) {
    return util::Fail("x509: %s", OpensslErrorText("cannot build root certificate"));
  }
  if (auto s = setValidity(cert.get(), tenYearDuration); !s) return util::Fail(s.error());
  for (auto [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_ext_key_usage, "anyExtendedKeyUsage"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto s = addExtension(cert.get(), cert.get(), nid, value); !s) return util::Fail(s.error());
  }
  if (X509_sign(cert.get(), key->get(), EVP_sha256()) <= 0) {
    return util::Fail("x509: %s", OpensslErrorText("cannot sign root certificate"));
  }
  // Keep the parsed form of the DER, as a reader of the root file would see it.
  X509Ptr parsed = X509FromDer(X509ToDer(cert.get()));
  if (!parsed) return util::Fail("x509: %s", OpensslErrorText("cannot parse root certificate"));

  DefaultRootCA ca;
  ca.caPrivateKey = std::move(*key);
  ca.caRootCert = std::move(parsed);
  ca.dir = std::move(dir);
  ca.owner = std::move(owner);
  return ca;
}

util::Result<std::pair<std::string, std::string>> DefaultRootCA::HandleCertificateRequest(
    std::string_view csrDer) const {
  const auto* p = reinterpret_cast<const unsigned char*>(csrDer.data());
  X509ReqPtr req(d2i_X509_REQ(nullptr, &p, static_cast<long>(csrDer.size())));
  if (!req || p != reinterpret_cast<const unsigned char*>(csrDer.data() + csrDer.size())) {
    return util::Fail("x509: malformed certificate request: %s",
                      OpensslErrorText("trailing data"));
  }
  EVP_PKEY* reqKey = X509_REQ_get0_pubkey(req.get());
  if (reqKey == nullptr || X509_REQ_verify(req.get(), reqKey) != 1) {
    return util::Fail("x509: certificate request signature does not verify: %s",
                      OpensslErrorText("verification failed"));
  }
  int mdNid = NID_undef, pkNid = NID_undef;
  if (OBJ_find_sigid_algs(X509_REQ_get_signature_nid(req.get()), &mdNid, &pkNid) != 1 ||
      pkNid != EVP_PKEY_RSA || EVP_get_digestbynid(mdNid) == nullptr) {
    return util::Fail("x509: requested SignatureAlgorithm does not match private key type");
  }
  const EVP_MD* md = EVP_get_digestbynid(mdNid);
  auto serial = randomSerial();
  if (!serial) return util::Fail(serial.error());

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_set_serialNumber(cert.get(), serial->get()) != 1 ||
      X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get())) != 1 ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(caRootCert.get())) != 1 ||
      X509_set_pubkey(cert.get(), reqKey) != 1) {
    return util::Fail("x509: %s", OpensslErrorText("cannot build host certificate"));
  }
  if (auto s = setValidity(cert.get(), kHostCertDays); !s) return util::Fail(s.error());
  for (auto [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature"},
                            std::pair{NID_ext_key_usage, "serverAuth"},
                            std::pair{NID_authority_key_identifier, "keyid:always"}}) {
    if (auto s = addExtension(cert.get(), caRootCert.get(), nid, value); !s) {
      return util::Fail(s.error());
    }
  }
  if (GeneralNamesPtr dns = dnsNamesOf(req.get());
      dns && X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, dns.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return util::Fail("x509: %s", OpensslErrorText("cannot add subject alternative names"));
  }
  if (X509_sign(cert.get(), caPrivateKey.get(), md) <= 0) {
    return util::Fail("x509: %s", OpensslErrorText("cannot sign host certificate"));
  }
  return std::pair{X509ToDer(cert.get()), X509ToDer(caRootCert.get())};
}

util::Status VerifyServerCertificate(X509* cert, X509* root) {
  X509StorePtr store(X509_STORE_new());
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_add_cert(store.get(), root) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1 ||
      X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER) != 1) {
    return util::Fail(OpensslErrorText("cannot set up the verifier"));
  }
  X509_STORE_CTX_set_verify_cb(ctx.get(), ServerChainVerifyCallback);
  if (X509_verify_cert(ctx.get()) != 1) {
    int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return util::Fail(X509_verify_cert_error_string(err));
  }
  return {};
}

util::Result<CertificateFiles> DefaultRootCA::NewSignedCertificate(const std::string& commonName) const {
  auto into = util::OpenDirectory(dir);
  if (!into) return util::Fail(into.error());
  return NewSignedCertificate(commonName, *into);
}

util::Result<CertificateFiles> DefaultRootCA::NewSignedCertificate(const std::string& commonName,
                                                                   const util::DirHandle& into) const {
  auto key = generateRsaKey();
  if (!key) return util::Fail(key.error());
  auto csr = newCertificateRequest(key->get(), commonName);
  if (!csr) return util::Fail(csr.error());
  auto signed_ = HandleCertificateRequest(*csr);
  if (!signed_) return util::Fail(signed_.error());
  X509Ptr hostCert = X509FromDer(signed_->first);
  X509Ptr rootCert = X509FromDer(signed_->second);
  if (!hostCert || !rootCert) {
    return util::Fail("x509: %s", OpensslErrorText("cannot parse issued certificate"));
  }
  if (auto s = VerifyServerCertificate(hostCert.get(), rootCert.get()); !s) {
    return util::Fail("failed to verify chain of trust: %s", s.error().Message());
  }

  // writeFiles. Each file is a new one, so a reader that holds an old file open never sees the
  // new key. An unknown owner still gets the files written (root's, 0600) before its error.
  std::string keyPem = privateKeyPem(key->get());
  if (keyPem.empty()) return util::Fail("x509: %s", OpensslErrorText("cannot encode host key"));
  struct Wipe {
    std::string& text;
    ~Wipe() { OPENSSL_cleanse(text.data(), text.size()); }
  } wipe{keyPem};
  auto ids = GetUsernameIds(owner);
  const std::optional<Ids> to = ids ? std::optional<Ids>(*ids) : std::nullopt;
  const std::string certPem = PemBlock("CERTIFICATE", signed_->first);
  const std::string rootPem = PemBlock("CERTIFICATE", signed_->second);
  const std::pair<const char*, std::string_view> contents[] = {
      {kHostKeyFile, keyPem}, {kHostCertFile, certPem}, {kRootCertFile, rootPem}};
  for (const auto& [name, content] : contents) {
    if (auto s = util::WriteFileAtomicAt(into, name, content, ownerOnlyMode, util::Replace::kYes, to); !s) {
      return util::Fail(s.error());
    }
  }
  if (!ids) return util::Fail(ids.error());
  return CertificateFiles{util::JoinPath(into.path, kHostKeyFile), util::JoinPath(into.path, kHostCertFile),
                          util::JoinPath(into.path, kRootCertFile)};
}

}  // namespace vmq::launcher_manager
