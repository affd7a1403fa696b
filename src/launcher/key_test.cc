#include "launcher/key.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/client.h"
#include "launcher_manager/test_shell.h"
#include "project/project.h"

namespace vmq::launcher {
namespace {

namespace lt = launcher_manager::testing;

class SigningKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = lt::MakeTempDir("launcher_key");
    lt::Shell("cd " + dir +
              " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa8.pem"
              " && openssl pkey -in rsa8.pem -traditional -out rsa1.pem"
              " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"
              " && openssl genpkey -algorithm ED25519 -out ed.pem");
  }
  static void TearDownTestSuite() { lt::RemoveTree(dir); }
  static std::string dir;
};
std::string SigningKeyTest::dir;

TEST_F(SigningKeyTest, OnlyPkcs8RsaKeysAreAccepted) {
  const struct {
    std::string pem;
    const char* error;  // null: accepted; else the message, or its start when it ends in ": "
  } cases[] = {
      {lt::ReadFile(dir + "/rsa8.pem"), nullptr},
      {"leading text\n" + lt::ReadFile(dir + "/rsa8.pem") + lt::ReadFile(dir + "/ec.pem"), nullptr},
      {lt::ReadFile(dir + "/rsa1.pem"), "unsupported key type \"RSA PRIVATE KEY\""},
      {lt::ReadFile(dir + "/ec.pem"), "unexpected key type EC"},
      {lt::ReadFile(dir + "/ed.pem"), "unexpected key type ED25519"},
      {"-----BEGIN PRIVATE KEY-----\naGVsbG8=\n-----END PRIVATE KEY-----\n", "unable to parse private key: "},
      {"no pem here", "no key found"},
      {"", "no key found"},
  };
  for (const auto& c : cases) {
    auto key = internalParseRSAPrivateKey(c.pem);
    if (c.error == nullptr) {
      ASSERT_TRUE(key) << key.error().Message();
      EXPECT_EQ(EVP_PKEY_get_bits(key->get()), 2048);
      continue;
    }
    ASSERT_FALSE(key) << c.error;
    std::string want = c.error;
    if (want.ends_with(": ")) {
      EXPECT_EQ(key.error().Message().rfind(want, 0), 0u) << key.error().Message();
      EXPECT_GT(key.error().Message().size(), want.size());
    } else {
      EXPECT_EQ(key.error().Message(), want);
    }
  }
}

struct EnvGuard {
  EnvGuard(const char* name, const char* value) : name(name) {
    if (const char* v = std::getenv(name)) saved = v, had = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    if (had) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
  }
  const char* name;
  std::string saved;
  bool had = false;
};

TEST_F(SigningKeyTest, KeyFileComesFromTheEnvironmentOrTheInstallation) {
  {
    EnvGuard root("QUORBIT", dir.c_str());
    project::Init();
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
      EnvGuard key(kSigningKeyFileVariable, unset);
      EXPECT_EQ(SigningKeyPath(), dir + "/etc/launcher-signing.pem");
      auto c = NewClient("u", "", "");
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().Message(), "cannot read the launcher signing key: open " + dir +
                                         "/etc/launcher-signing.pem: no such file or directory");
    }
    lt::Shell("mkdir -p " + dir + "/etc && cp " + dir + "/rsa8.pem " + dir + "/etc/launcher-signing.pem");
    EnvGuard key(kSigningKeyFileVariable, nullptr);
    EXPECT_TRUE(NewClient("u", "", ""));
  }
  project::Init();

  std::string pkcs1 = dir + "/rsa1.pem";
  EnvGuard key(kSigningKeyFileVariable, pkcs1.c_str());
  EXPECT_EQ(SigningKeyPath(), pkcs1);
  auto c = NewClient("u", "", "");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "cannot parse private key: unsupported key type \"RSA PRIVATE KEY\"");
}

}  // namespace
}  // namespace vmq::launcher
