#include "launcher_manager/ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "launcher_manager/test_shell.h"
#include "launcher_manager/util.h"

namespace vmq::launcher_manager {
namespace {

using testing::ReadFile;
using testing::Shell;
using testing::WriteFile;

class RootCATest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::MakeTempDir("lm_ca"); }
  void TearDown() override { testing::RemoveTree(dir); }

  // issue runs one generation into sub (a fresh directory below dir).
  CertificateFiles issue(const std::string& sub, const std::string& host) {
    std::string d = dir + "/" + sub;
    mkdir(d.c_str(), 0755);
    auto ca = NewRootCA(d, testing::TestOwner());
    EXPECT_TRUE(ca) << ca.error().Message();
    auto files = ca->NewSignedCertificate(host);
    EXPECT_TRUE(files) << files.error().Message();
    return *files;
  }

  std::string dir;
};

X509Ptr readCert(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

int validityDays(X509* cert) {
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  return secs == 0 ? days : -1;
}

TEST_F(RootCATest, WritesThreeOwnerOnlyFilesOverWiderOldOnes) {
  std::string d = dir + "/run";
  mkdir(d.c_str(), 0755);
  for (const char* name : {kHostKeyFile, kHostCertFile, kRootCertFile}) {
    WriteFile(d + "/" + name, std::string(20000, '#'));
    chmod((d + "/" + name).c_str(), 0666);
  }
  mode_t old = umask(0);
  auto ca = NewRootCA(d, testing::TestOwner());
  ASSERT_TRUE(ca) << ca.error().Message();
  auto files = ca->NewSignedCertificate("launcher.example.test");
  umask(old);
  ASSERT_TRUE(files) << files.error().Message();
  EXPECT_EQ(files->keyFile, d + "/velmora-quorbit-launcher.key");
  EXPECT_EQ(files->certFile, d + "/velmora-quorbit-launcher.cert");
  EXPECT_EQ(files->rootFile, d + "/velmora-quorbit-launcher.ca");

  auto ids = GetUsernameIds(testing::TestOwner());
  ASSERT_TRUE(ids);
  const struct {
    std::string path;
    const char* begin;
  } want[] = {{files->keyFile, "-----BEGIN RSA PRIVATE KEY-----\n"},
              {files->certFile, "-----BEGIN CERTIFICATE-----\n"},
              {files->rootFile, "-----BEGIN CERTIFICATE-----\n"}};
  for (const auto& w : want) {
    struct stat st {};
    ASSERT_EQ(lstat(w.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << w.path;
    EXPECT_EQ(st.st_uid, ids->uid) << w.path;
    EXPECT_EQ(st.st_gid, ids->gid) << w.path;
    std::string content = ReadFile(w.path);
    EXPECT_EQ(content.find('#'), std::string::npos) << "old content left in " << w.path;
    EXPECT_EQ(content.rfind(w.begin, 0), 0u) << content;
    // One block only.
    EXPECT_EQ(content.find("-----BEGIN", 1), std::string::npos) << w.path;
  }
  // The key is the certificate's key, and a sound RSA key.
  EXPECT_EQ(Shell("openssl rsa -check -noout -in " + files->keyFile).output, "RSA key ok\n");
  EXPECT_EQ(Shell("openssl rsa -noout -modulus -in " + files->keyFile).output,
            Shell("openssl x509 -noout -modulus -in " + files->certFile).output);
}

TEST_F(RootCATest, CertificatesCarryTheFieldsOfTheirRole) {
  CertificateFiles files = issue("run", "launcher.example.test");
  auto ok = Shell("openssl verify -CAfile " + files.rootFile + " " + files.certFile);
  EXPECT_EQ(ok.output, files.certFile + ": OK\n");

  std::string root = Shell("openssl x509 -noout -text -in " + files.rootFile).output;
  for (const char* field : {
           "Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
           "Issuer: O = \"Velmora, PBC\"\n", "Subject: O = \"Velmora, PBC\"\n",
           "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
           "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment, Certificate Sign\n",
           "X509v3 Extended Key Usage: \n                Any Extended Key Usage\n",
           "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
           "X509v3 Subject Key Identifier:"}) {
    EXPECT_NE(root.find(field), std::string::npos) << field << "\n" << root;
  }
  EXPECT_EQ(root.find("pathlen"), std::string::npos) << root;
  EXPECT_EQ(root.find("Authority Key Identifier"), std::string::npos) << root;

  std::string host = Shell("openssl x509 -noout -text -in " + files.certFile).output;
  for (const char* field : {
           "Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
           "Issuer: O = \"Velmora, PBC\"\n",
           "Subject: O = \"Velmora, PBC\", CN = launcher.example.test\n",
           "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
           "X509v3 Key Usage: critical\n                Digital Signature\n",
           "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
           "X509v3 Subject Alternative Name: \n                DNS:launcher.example.test\n"}) {
    EXPECT_NE(host.find(field), std::string::npos) << field << "\n" << host;
  }
  EXPECT_EQ(host.find("Basic Constraints"), std::string::npos) << host;

  X509Ptr rootCert = readCert(files.rootFile), hostCert = readCert(files.certFile);
  ASSERT_TRUE(rootCert && hostCert);
  EXPECT_EQ(validityDays(rootCert.get()), 3650);
  EXPECT_EQ(validityDays(hostCert.get()), 365);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(hostCert.get()), nullptr), -1);
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(rootCert.get());
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(hostCert.get());
  ASSERT_TRUE(ski && aki);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(ski, aki), 0);
  // Method 1: SHA-1 of the subject public key bits.
  unsigned char sha1[20];
  unsigned int n = 0;
  ASSERT_EQ(X509_pubkey_digest(rootCert.get(), EVP_sha1(), sha1, &n), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)), ASN1_STRING_length(ski)),
            std::string(reinterpret_cast<char*>(sha1), n));
  for (X509* c : {rootCert.get(), hostCert.get()}) {
    BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(c), nullptr));
    EXPECT_LE(BN_num_bits(serial.get()), 128);
    EXPECT_FALSE(BN_is_negative(serial.get()));
  }
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(rootCert.get()), X509_get0_serialNumber(hostCert.get())), 0);
}

TEST_F(RootCATest, EveryRunIsItsOwnTrustRoot) {
  CertificateFiles first = issue("one", "launcher.example.test");
  CertificateFiles second = issue("two", "launcher.example.test");
  EXPECT_NE(ReadFile(first.rootFile), ReadFile(second.rootFile));
  auto cross = Shell("openssl verify -CAfile " + first.rootFile + " " + second.certFile);
  EXPECT_NE(cross.status, 0);
  EXPECT_NE(cross.output.find("unable to get local issuer certificate"), std::string::npos)
      << cross.output;
  X509Ptr firstRoot = readCert(first.rootFile), secondHost = readCert(second.certFile);
  auto s = VerifyServerCertificate(secondHost.get(), firstRoot.get());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "unable to get local issuer certificate");
}

TEST_F(RootCATest, UnknownOwnerFailsAfterWritingTheFiles) {
  auto ca = NewRootCA(dir, "no-such-user-vmq");
  ASSERT_TRUE(ca);
  auto files = ca->NewSignedCertificate("launcher.example.test");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().Message(), "user: unknown user no-such-user-vmq");
  for (const char* name : {kHostKeyFile, kHostCertFile, kRootCertFile}) {
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_GT(st.st_size, 0) << name;
  }
}

TEST_F(RootCATest, MissingDirectoryIsAnOpenError) {
  auto ca = NewRootCA(dir + "/absent", testing::TestOwner());
  ASSERT_TRUE(ca);
  auto files = ca->NewSignedCertificate("h");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().Message(), "open " + dir + "/absent: no such file or directory");
}

TEST_F(RootCATest, RequestsMustBeWellFormedAndSignedByTheirKey) {
  auto ca = NewRootCA(dir, testing::TestOwner());
  ASSERT_TRUE(ca);
  ASSERT_EQ(Shell("openssl req -new -newkey rsa:2048 -nodes -keyout " + dir + "/k.pem -subj '/O=Other/CN=peer.test' "
                  "-addext subjectAltName=DNS:peer.test,IP:127.0.0.1 -outform DER -out " + dir + "/req.der").status, 0);
  std::string der = ReadFile(dir + "/req.der");
  auto good = ca->HandleCertificateRequest(der);
  ASSERT_TRUE(good) << good.error().Message();
  EXPECT_EQ(good->second, X509ToDer(ca->RootCertificate()));
  WriteFile(dir + "/c.der", good->first);
  std::string text = Shell("openssl x509 -inform DER -noout -text -in " + dir + "/c.der").output;
  EXPECT_NE(text.find("Subject: O = Other, CN = peer.test\n"), std::string::npos) << text;
  // Only the DNS names of the request are taken.
  EXPECT_NE(text.find("X509v3 Subject Alternative Name: \n                DNS:peer.test\n"), std::string::npos) << text;

  std::string tampered = der;
  tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
  auto bad = ca->HandleCertificateRequest(tampered);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("x509: certificate request signature does not verify: ", 0), 0u)
      << bad.error().Message();
  auto garbage = ca->HandleCertificateRequest("not a request");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().Message().rfind("x509: malformed certificate request: ", 0), 0u)
      << garbage.error().Message();
}

// The server check accepts "any extended key usage" on the root; the leaf still needs server
// authentication, and a root limited to other usages is refused. Certificates made by the
// openssl command line.
TEST_F(RootCATest, ServerCheckAcceptsAnyPurposeRootButNotOtherUsages) {
  const std::string d = dir;
  auto makeRoot = [&](const std::string& name, const std::string& eku) {
    return Shell("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                 ".pem -days 2 -subj '/O=Test Root' -addext basicConstraints=critical,CA:TRUE "
                 "-addext keyUsage=critical,keyCertSign,digitalSignature -addext extendedKeyUsage=" + eku).status;
  };
  auto makeLeaf = [&](const std::string& name, const std::string& root, const std::string& eku) {
    return Shell("cd " + d + " && openssl req -new -newkey rsa:2048 -nodes -keyout " + name + ".key -subj /CN=h -out " +
                 name + ".csr && printf 'extendedKeyUsage=" + eku + "\\nkeyUsage=digitalSignature\\n' > " + name +
                 ".ext && openssl x509 -req -in " + name + ".csr -CA " + root + ".pem -CAkey " + root +
                 ".key -days 1 -extfile " + name + ".ext -out " + name + ".pem").status;
  };
  ASSERT_EQ(makeRoot("any", "anyExtendedKeyUsage"), 0);
  ASSERT_EQ(makeRoot("clientonly", "clientAuth"), 0);
  ASSERT_EQ(makeLeaf("server", "any", "serverAuth"), 0);
  ASSERT_EQ(makeLeaf("client", "any", "clientAuth"), 0);
  ASSERT_EQ(makeLeaf("server2", "clientonly", "serverAuth"), 0);
  // OpenSSL's own purpose check refuses the "any" root.
  EXPECT_NE(Shell("openssl verify -purpose sslserver -CAfile " + d + "/any.pem " + d + "/server.pem").status, 0);

  const struct {
    const char* leaf;
    const char* root;
    const char* error;  // null: accepted
  } cases[] = {
      {"server", "any", nullptr},
      {"client", "any", "unsuitable certificate purpose"},
      {"server2", "clientonly", "unsuitable certificate purpose"},
  };
  for (const auto& c : cases) {
    X509Ptr leaf = readCert(d + "/" + c.leaf + ".pem"), root = readCert(d + "/" + c.root + ".pem");
    ASSERT_TRUE(leaf && root) << c.leaf;
    auto s = VerifyServerCertificate(leaf.get(), root.get());
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << c.leaf << ": " << s.error().Message();
    } else {
      ASSERT_FALSE(s) << c.leaf;
      EXPECT_EQ(s.error().Message(), c.error) << c.leaf;
    }
  }
}

}  // namespace
}  // namespace vmq::launcher_manager
