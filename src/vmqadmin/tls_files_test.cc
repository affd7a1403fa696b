#include "vmqadmin/tls_files.h"

#include <gtest/gtest.h>

#include <memory>

#include "launcher_manager/test_shell.h"
#include "util/temp_dir_for_test.h"

namespace vmq::vmqadmin {
namespace {

using launcher_manager::testing::ReadFile;
using launcher_manager::testing::Shell;
using launcher_manager::testing::WriteFile;
using File = KeyPairFinding::File;
using Kind = KeyPairFinding::Kind;
using config::Severity;

// Certificates and keys made once with the openssl command line.
class TLSFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<util::TempDirForTest>();
    const std::string d = dir_->path();
    const std::string ec = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
    const std::string script =
        "set -e; cd " + d + "; " + ec + "key.pem; " + ec + "other.pem; " + ec + "ca.key; " +
        // A self-signed certificate, and a chain: a certificate issued by an authority, then the authority's.
        "openssl req -x509 -new -key key.pem -subj /CN=quorbit.example -days 30 -out cert.pem; "
        "openssl req -x509 -new -key ca.key -subj /CN=Example-Root -days 30 -out ca.pem; "
        "openssl req -new -key key.pem -subj /CN=quorbit.example -out leaf.csr; "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out leaf.pem; "
        "cat leaf.pem ca.pem > chain.pem; cat cert.pem key.pem > both.pem; "
        // Fixed validity periods, one over and one to come, through openssl ca.
        "mkdir ca; touch ca/index; echo 01 > ca/serial; "
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=ca/index\\nnew_certs_dir=ca\\nserial=ca/serial\\n"
        "default_md=sha256\\npolicy=p\\nunique_subject=no\\n[p]\\ncommonName=supplied\\n' > ca.cnf; "
        "openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in leaf.csr -notext "
        "-startdate 20200101000000Z -enddate 20200201000000Z -out expired.pem; "
        "openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in leaf.csr -notext "
        "-startdate 20990101000000Z -enddate 21000101000000Z -out future.pem; "
        "openssl genrsa -traditional -out rsa.pem 2048; "
        "openssl pkey -in key.pem -aes256 -passout pass:s3cret -out encrypted.pem; "
        "openssl x509 -in cert.pem -outform DER -out cert.der; "
        "openssl pkey -in key.pem -outform DER -out key.der; "
        "printf 'hello, world\\n' > garbage.txt; mkdir folder";
    auto made = Shell(script);
    ASSERT_EQ(made.status, 0) << made.output;
    // A certificate block whose text is not base64, and one that is base64 of no certificate.
    WriteFile(d + "/damaged.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    WriteFile(d + "/notcert.pem", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n");
    // A chain whose second certificate is cut short.
    const std::string ca = ReadFile(d + "/ca.pem");
    WriteFile(d + "/cutchain.pem", ReadFile(d + "/leaf.pem") + ca.substr(0, 28) + "MIIB\n" +
                                       ca.substr(ca.find("-----END")));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::string P(const std::string& name) { return *dir_ / name; }

  static std::unique_ptr<util::TempDirForTest> dir_;
};

std::unique_ptr<util::TempDirForTest> TLSFilesTest::dir_;

struct Want {
  File file;
  Kind kind;
  Severity severity;
  std::string message;
  std::string suggestion;
};

void Expect(const std::vector<KeyPairFinding>& got, const std::vector<Want>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what << (got.empty() ? "" : ": " + got[0].finding.message);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].file, want[i].file) << what;
    EXPECT_EQ(got[i].kind, want[i].kind) << what;
    EXPECT_EQ(got[i].finding.severity, want[i].severity) << what;
    EXPECT_EQ(got[i].finding.message, want[i].message) << what;
    EXPECT_EQ(got[i].finding.suggestion, want[i].suggestion) << what;
    EXPECT_EQ(got[i].finding.line, 0u) << what;
  }
}

TEST_F(TLSFilesTest, GoodPairsPass) {
  const std::pair<const char*, const char*> good[] = {
      {"cert.pem", "key.pem"},
      {"chain.pem", "key.pem"},  // the server's certificate, then the authority's
      {"both.pem", "both.pem"},  // one file holding both, each taken from it
      {"both.pem", "key.pem"},
  };
  for (auto [cert, key] : good) {
    Expect(CheckKeyPair({.certificate = P(cert), .key = P(key)}, std::chrono::system_clock::now()), {},
           std::string(cert) + " " + key);
  }
}

TEST_F(TLSFilesTest, SaysWhichFileIsWrong) {
  const std::string convertCert = "convert it with \"openssl x509 -inform DER -in " + P("cert.der") + " -out " +
                                  P("cert.der") + ".pem\"";
  const std::string convertKey = "convert it with \"openssl pkey -inform DER -in " + P("key.der") + " -out " +
                                 P("key.der") + ".pem\"";
  struct Case {
    const char* cert;
    const char* key;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"key.pem", "cert.pem",
       {{File::kCertificate, Kind::kSwapped, Severity::Error,
         "HTTPS.Certificate and HTTPS.Key are swapped: " + P("key.pem") + " holds the private key and " +
             P("cert.pem") + " the certificate",
         "exchange the values of HTTPS.Certificate and HTTPS.Key"}}},
      {"key.pem", "key.pem",
       {{File::kCertificate, Kind::kWrongBlock, Severity::Error,
         "HTTPS.Certificate names a private key, not a certificate: " + P("key.pem"),
         "name the certificate file here; the key belongs in HTTPS.Key"}}},
      {"cert.pem", "cert.pem",
       {{File::kKey, Kind::kWrongBlock, Severity::Error,
         "HTTPS.Key names a certificate, not a private key: " + P("cert.pem"),
         "name the key file here; the certificate belongs in HTTPS.Certificate"}}},
      {"garbage.txt", "garbage.txt",
       {{File::kCertificate, Kind::kNotPEM, Severity::Error,
         "HTTPS.Certificate: " + P("garbage.txt") + " is not a PEM file: it holds no \"-----BEGIN CERTIFICATE-----\"",
         "name the PEM certificate file"},
        {File::kKey, Kind::kNotPEM, Severity::Error,
         "HTTPS.Key: " + P("garbage.txt") + " is not a PEM file: it holds no \"-----BEGIN PRIVATE KEY-----\"",
         "name the PEM file of the certificate's private key"}}},
      {"cert.der", "key.der",
       {{File::kCertificate, Kind::kNotPEM, Severity::Error,
         "HTTPS.Certificate: " + P("cert.der") + " is a DER certificate, not PEM", convertCert},
        {File::kKey, Kind::kNotPEM, Severity::Error, "HTTPS.Key: " + P("key.der") + " is a DER key, not PEM",
         convertKey}}},
      {"cert.pem", "other.pem",
       {{File::kKey, Kind::kMismatch, Severity::Error,
         "HTTPS.Key: the private key in " + P("other.pem") + " does not match the certificate in " + P("cert.pem") +
             " (HTTPS.Certificate)",
         "name the key that the certificate was made for"}}},
      {"chain.pem", "rsa.pem",  // another kind of key, in the traditional form
       {{File::kKey, Kind::kMismatch, Severity::Error,
         "HTTPS.Key: the private key in " + P("rsa.pem") + " does not match the certificate in " + P("chain.pem") +
             " (HTTPS.Certificate)",
         "name the key that the certificate was made for"}}},
      {"ca.pem", "key.pem",  // the authority's certificate alone
       {{File::kKey, Kind::kMismatch, Severity::Error,
         "HTTPS.Key: the private key in " + P("key.pem") + " does not match the certificate in " + P("ca.pem") +
             " (HTTPS.Certificate)",
         "name the key that the certificate was made for"}}},
      {"cert.pem", "encrypted.pem",
       {{File::kKey, Kind::kEncrypted, Severity::Error,
         "HTTPS.Key: the key in " + P("encrypted.pem") + " is protected by a passphrase, which the server cannot give",
         "write it without one, readable by root only: \"openssl pkey -in " + P("encrypted.pem") +
             " -out NEW.pem\""}}},
      {"expired.pem", "key.pem",
       {{File::kCertificate, Kind::kExpired, Severity::Warning,
         "HTTPS.Certificate: the certificate in " + P("expired.pem") + " expired on 2020-02-01T00:00:00Z",
         "renew it: clients refuse an expired certificate"}}},
      {"future.pem", "key.pem",
       {{File::kCertificate, Kind::kNotYetValid, Severity::Warning,
         "HTTPS.Certificate: the certificate in " + P("future.pem") + " is not valid before 2099-01-01T00:00:00Z",
         "check the machine's clock: clients refuse the certificate until then"}}},
      {"expired.pem", "other.pem",
       {{File::kKey, Kind::kMismatch, Severity::Error,
         "HTTPS.Key: the private key in " + P("other.pem") + " does not match the certificate in " +
             P("expired.pem") + " (HTTPS.Certificate)",
         "name the key that the certificate was made for"},
        {File::kCertificate, Kind::kExpired, Severity::Warning,
         "HTTPS.Certificate: the certificate in " + P("expired.pem") + " expired on 2020-02-01T00:00:00Z",
         "renew it: clients refuse an expired certificate"}}},
      {"damaged.pem", "key.pem",
       {{File::kCertificate, Kind::kUnparsable, Severity::Error,
         "HTTPS.Certificate: the PEM text in " + P("damaged.pem") + " is damaged: bad base64 decode", ""}}},
      {"notcert.pem", "key.pem",
       {{File::kCertificate, Kind::kUnparsable, Severity::Error,
         "HTTPS.Certificate: the certificate in " + P("notcert.pem") + " cannot be read: too long", ""}}},
      {"cutchain.pem", "key.pem",
       {{File::kCertificate, Kind::kUnparsable, Severity::Error,
         "HTTPS.Certificate: certificate 2 of the chain in " + P("cutchain.pem") + " cannot be read: header too long",
         ""}}},
      {"folder", "missing.pem",
       {{File::kCertificate, Kind::kUnreadable, Severity::Error,
         "HTTPS.Certificate names a directory, not a file: " + P("folder"), ""},
        {File::kKey, Kind::kUnreadable, Severity::Error,
         "HTTPS.Key names a file the server cannot read: open " + P("missing.pem") + ": no such file or directory",
         ""}}},
      {"", "",
       {{File::kCertificate, Kind::kNotSet, Severity::Error,
         "HTTPS.Certificate is not set: the server needs a certificate here, and its private key in HTTPS.Key",
         "name a PEM certificate file"},
        {File::kKey, Kind::kNotSet, Severity::Error,
         "HTTPS.Key is not set: the server needs the private key of HTTPS.Certificate here",
         "name the PEM file of the certificate's private key"}}},
  };
  for (const Case& c : cases) {
    const std::string cert = *c.cert ? P(c.cert) : "", key = *c.key ? P(c.key) : "";
    Expect(CheckKeyPair({.certificate = cert, .key = key}, std::chrono::system_clock::now()), c.want,
           std::string(c.cert) + " " + c.key);
  }
}

TEST_F(TLSFilesTest, NamesTheSettingsItIsGiven) {
  auto got = CheckKeyPair({.certificateSetting = "SAML.SPSigningCertificate",
                           .certificate = P("key.pem"),
                           .keySetting = "SAML.SPSigningKey",
                           .key = P("cert.pem")},
                          std::chrono::system_clock::now());
  Expect(got,
         {{File::kCertificate, Kind::kSwapped, Severity::Error,
           "SAML.SPSigningCertificate and SAML.SPSigningKey are swapped: " + P("key.pem") +
               " holds the private key and " + P("cert.pem") + " the certificate",
           "exchange the values of SAML.SPSigningCertificate and SAML.SPSigningKey"}},
         "swapped");
}

TEST_F(TLSFilesTest, ReadsNoMoreThanItsLimit) {
  const std::string big = P("big.pem");
  WriteFile(big, ReadFile(P("cert.pem")) + std::string(kMaxTLSFileSize, '\n'));
  Expect(CheckKeyPair({.certificate = big, .key = P("key.pem")}, std::chrono::system_clock::now()),
         {{File::kCertificate, Kind::kUnreadable, Severity::Error,
           "HTTPS.Certificate names a file the server cannot read: read " + big + ": larger than 1048576 bytes", ""}},
         "big");
  Expect(CheckKeyPair({.certificate = P("cert.pem"), .key = "/dev/zero"}, std::chrono::system_clock::now()),
         {{File::kKey, Kind::kUnreadable, Severity::Error,
           "HTTPS.Key names a file the server cannot read: read /dev/zero: not a regular file", ""}},
         "device");
}

}  // namespace
}  // namespace vmq::vmqadmin
