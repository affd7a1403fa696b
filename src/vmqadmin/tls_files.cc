#include "vmqadmin/tls_files.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "launcher_manager/openssl.h"
#include "util/files.h"
#include "util/sprintf.h"

namespace vmq::vmqadmin {
namespace {

using launcher_manager::BioPtr;
using launcher_manager::OpensslErrorText;
using launcher_manager::PKeyPtr;
using launcher_manager::X509Ptr;
using File = KeyPairFinding::File;
using Kind = KeyPairFinding::Kind;

struct PemBlock {
  std::string label;
  std::string header;
  std::string der;
};

// A file as read: its bytes and PEM blocks, or why it could not be read.
struct Loaded {
  std::string text;
  std::vector<PemBlock> blocks;
  std::string damaged;  // why a block did not decode, when one did not
  std::optional<Finding> unreadable;
};

bool IsKeyLabel(std::string_view label) { return label == "PRIVATE KEY" || label.ends_with(" PRIVATE KEY"); }

bool Has(const Loaded& f, bool key) {
  for (const PemBlock& b : f.blocks) {
    if (key ? IsKeyLabel(b.label) : b.label == "CERTIFICATE") return true;
  }
  return false;
}

// ReadPem collects the PEM blocks of f.text up to the first one that does not decode.
void ReadPem(Loaded& f) {
  BioPtr bio(BIO_new_mem_buf(f.text.data(), static_cast<int>(f.text.size())));
  while (bio) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      // The end of the text reads as "no start line".
      if (ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE) f.damaged = OpensslErrorText("bad PEM");
      break;
    }
    f.blocks.push_back({name, header, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
}

Loaded Load(const std::string& setting, const std::string& path) {
  Loaded f;
  auto text = util::ReadRegularFile(path, kMaxTLSFileSize);
  if (!text) {
    // Looked at again only for the words: nothing is done with what is found there.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      f.unreadable = Finding{.message = util::Sprintf("%s names a directory, not a file: %s", setting, path)};
    } else {
      f.unreadable = Finding{
          .message = util::Sprintf("%s names a file the server cannot read: %s", setting, text.error().Message())};
    }
    return f;
  }
  f.text = std::move(*text);
  ReadPem(f);
  return f;
}

X509Ptr ParseCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

PKeyPtr ParseKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return PKeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

// Utc is an ASN.1 time in RFC 3339 form.
std::string Utc(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "an unreadable date";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class Checker {
 public:
  Checker(const KeyPairFiles& files, std::chrono::system_clock::time_point now) : files_(files), now_(now) {}

  std::vector<KeyPairFinding> Run() {
    if (files_.certificate.empty()) {
      Add(File::kCertificate, Kind::kNotSet,
          util::Sprintf("%s is not set: the server needs a certificate here, and its private key in %s",
                        files_.certificateSetting, files_.keySetting),
          "name a PEM certificate file");
    }
    if (files_.key.empty()) {
      Add(File::kKey, Kind::kNotSet,
          util::Sprintf("%s is not set: the server needs the private key of %s here", files_.keySetting,
                        files_.certificateSetting),
          "name the PEM file of the certificate's private key");
    }
    std::optional<Loaded> cert, key;
    if (!files_.certificate.empty()) cert = Load(files_.certificateSetting, files_.certificate);
    if (!files_.key.empty()) key = Load(files_.keySetting, files_.key);
    if (cert && cert->unreadable) Add(File::kCertificate, Kind::kUnreadable, std::move(*cert->unreadable));
    if (key && key->unreadable) Add(File::kKey, Kind::kUnreadable, std::move(*key->unreadable));
    const bool certRead = cert && !cert->unreadable;
    const bool keyRead = key && !key->unreadable;
    if (certRead && keyRead && !Has(*cert, false) && Has(*cert, true) && !Has(*key, true) && Has(*key, false)) {
      Add(File::kCertificate, Kind::kSwapped,
          util::Sprintf("%s and %s are swapped: %s holds the private key and %s the certificate",
                        files_.certificateSetting, files_.keySetting, files_.certificate, files_.key),
          util::Sprintf("exchange the values of %s and %s", files_.certificateSetting, files_.keySetting));
      return std::move(out_);
    }
    X509Ptr leaf = certRead ? Certificate(*cert) : nullptr;
    PKeyPtr pkey = keyRead ? Key(*key) : nullptr;
    if (leaf && pkey && X509_check_private_key(leaf.get(), pkey.get()) != 1) {
      Add(File::kKey, Kind::kMismatch,
          util::Sprintf("%s: the private key in %s does not match the certificate in %s (%s)", files_.keySetting,
                        files_.key, files_.certificate, files_.certificateSetting),
          "name the key that the certificate was made for");
    }
    if (leaf) Validity(leaf.get());
    ERR_clear_error();
    return std::move(out_);
  }

 private:
  void Add(File file, Kind kind, Finding finding) { out_.push_back({file, kind, std::move(finding)}); }
  void Add(File file, Kind kind, std::string message, std::string suggestion) {
    Add(file, kind, Finding{.message = std::move(message), .suggestion = std::move(suggestion)});
  }

  // Damaged reports a PEM block that does not decode: true when there is one.
  bool Damaged(File file, const Loaded& f, const std::string& setting, const std::string& path) {
    if (f.damaged.empty()) return false;
    Add(file, Kind::kUnparsable, util::Sprintf("%s: the PEM text in %s is damaged: %s", setting, path, f.damaged), "");
    return true;
  }

  // Certificate is the server's certificate, when the file holds one and every certificate in
  // it decodes.
  X509Ptr Certificate(const Loaded& f) {
    const std::string& setting = files_.certificateSetting;
    const std::string& path = files_.certificate;
    if (Damaged(File::kCertificate, f, setting, path)) return nullptr;
    if (!Has(f, false)) {
      if (Has(f, true)) {
        Add(File::kCertificate, Kind::kWrongBlock,
            util::Sprintf("%s names a private key, not a certificate: %s", setting, path),
            util::Sprintf("name the certificate file here; the key belongs in %s", files_.keySetting));
      } else if (f.blocks.empty() && ParseCertificate(f.text)) {
        Add(File::kCertificate, Kind::kNotPEM, util::Sprintf("%s: %s is a DER certificate, not PEM", setting, path),
            util::Sprintf("convert it with \"openssl x509 -inform DER -in %s -out %s.pem\"", path, path));
      } else {
        Add(File::kCertificate, Kind::kNotPEM,
            util::Sprintf("%s: %s is not a PEM file: it holds no \"-----BEGIN CERTIFICATE-----\"", setting, path),
            "name the PEM certificate file");
      }
      return nullptr;
    }
    X509Ptr leaf;
    int n = 0;
    for (const PemBlock& b : f.blocks) {
      if (b.label != "CERTIFICATE") continue;
      n++;
      X509Ptr c = ParseCertificate(b.der);
      if (!c) {
        const std::string why = OpensslErrorText("not a certificate");
        Add(File::kCertificate, Kind::kUnparsable,
            n == 1 ? util::Sprintf("%s: the certificate in %s cannot be read: %s", setting, path, why)
                   : util::Sprintf("%s: certificate %d of the chain in %s cannot be read: %s", setting, n, path, why),
            "");
        return nullptr;
      }
      if (n == 1) leaf = std::move(c);
    }
    return leaf;
  }

  // Key is the private key, when the file holds one that decodes.
  PKeyPtr Key(const Loaded& f) {
    const std::string& setting = files_.keySetting;
    const std::string& path = files_.key;
    if (Damaged(File::kKey, f, setting, path)) return nullptr;
    const PemBlock* block = nullptr;
    for (const PemBlock& b : f.blocks) {
      if (IsKeyLabel(b.label)) {
        block = &b;
        break;
      }
    }
    if (!block) {
      if (Has(f, false)) {
        Add(File::kKey, Kind::kWrongBlock,
            util::Sprintf("%s names a certificate, not a private key: %s", setting, path),
            util::Sprintf("name the key file here; the certificate belongs in %s", files_.certificateSetting));
      } else if (f.blocks.empty() && ParseKey(f.text)) {
        ERR_clear_error();
        Add(File::kKey, Kind::kNotPEM, util::Sprintf("%s: %s is a DER key, not PEM", setting, path),
            util::Sprintf("convert it with \"openssl pkey -inform DER -in %s -out %s.pem\"", path, path));
      } else {
        ERR_clear_error();
        Add(File::kKey, Kind::kNotPEM,
            util::Sprintf("%s: %s is not a PEM file: it holds no \"-----BEGIN PRIVATE KEY-----\"", setting, path),
            "name the PEM file of the certificate's private key");
      }
      return nullptr;
    }
    if (block->label == "ENCRYPTED PRIVATE KEY" || block->header.find("ENCRYPTED") != std::string::npos) {
      Add(File::kKey, Kind::kEncrypted,
          util::Sprintf("%s: the key in %s is protected by a passphrase, which the server cannot give", setting, path),
          util::Sprintf("write it without one, readable by root only: \"openssl pkey -in %s -out NEW.pem\"", path));
      return nullptr;
    }
    PKeyPtr key = ParseKey(block->der);
    if (!key) {
      Add(File::kKey, Kind::kUnparsable,
          util::Sprintf("%s: the key in %s cannot be read: %s", setting, path, OpensslErrorText("not a private key")),
          "");
    }
    return key;
  }

  void Validity(X509* leaf) {
    const std::time_t now = std::chrono::system_clock::to_time_t(now_);
    const std::string& setting = files_.certificateSetting;
    const std::string& path = files_.certificate;
    if (const ASN1_TIME* end = X509_get0_notAfter(leaf); X509_cmp_time(end, const_cast<std::time_t*>(&now)) < 0) {
      Add(File::kCertificate, Kind::kExpired,
          Finding{.severity = config::Severity::Warning,
                  .message = util::Sprintf("%s: the certificate in %s expired on %s", setting, path, Utc(end)),
                  .suggestion = "renew it: clients refuse an expired certificate"});
    } else if (const ASN1_TIME* start = X509_get0_notBefore(leaf);
               X509_cmp_time(start, const_cast<std::time_t*>(&now)) > 0) {
      Add(File::kCertificate, Kind::kNotYetValid,
          Finding{.severity = config::Severity::Warning,
                  .message = util::Sprintf("%s: the certificate in %s is not valid before %s", setting, path,
                                           Utc(start)),
                  .suggestion = "check the machine's clock: clients refuse the certificate until then"});
    }
  }

  const KeyPairFiles& files_;
  std::chrono::system_clock::time_point now_;
  std::vector<KeyPairFinding> out_;
};

}  // namespace

std::vector<KeyPairFinding> CheckKeyPair(const KeyPairFiles& files, std::chrono::system_clock::time_point now) {
  return Checker(files, now).Run();
}

void WarmTLS() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  // A key of no kind: the decoders are fetched and cached all the same.
  static const unsigned char kEmpty[] = {0x30, 0x00};
  const unsigned char* p = kEmpty;
  EVP_PKEY_free(d2i_AutoPrivateKey(nullptr, &p, sizeof kEmpty));
  ERR_clear_error();
}

}  // namespace vmq::vmqadmin
