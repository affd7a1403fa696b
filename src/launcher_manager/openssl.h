// Owning handles for OpenSSL objects, OpenSSL's error text, and the chain-check rule shared by
// the certificate authority and the launcher client.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace vmq::launcher_manager {

template <class T, void (*Free)(T*)>
struct OpensslDeleter {
  void operator()(T* p) const { Free(p); }
};

using PKeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpensslDeleter<X509, X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, OpensslDeleter<X509_REQ, X509_REQ_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, OpensslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpensslDeleter<BIGNUM, BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpensslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// OpensslErrorText drains OpenSSL's error queue of this thread and returns its oldest reason
// text, or fallback when the queue is empty.
std::string OpensslErrorText(std::string_view fallback);

// ServerChainVerifyCallback is an X509 verify callback for a server-authentication check that
// accepts a certificate authority whose extended key usage is "any": the private root carries
// it, and OpenSSL's TLS-server purpose refuses it. Every other error still fails, among them a
// leaf without server authentication and an authority limited to other usages.
int ServerChainVerifyCallback(int ok, X509_STORE_CTX* ctx);

// X509ToDer and X509FromDer convert between a certificate and its DER bytes.
std::string X509ToDer(X509* cert);
X509Ptr X509FromDer(std::string_view der);

// PemBlock encodes der as one PEM block with the label ("CERTIFICATE", "RSA PRIVATE KEY").
std::string PemBlock(std::string_view label, std::string_view der);

}  // namespace vmq::launcher_manager
