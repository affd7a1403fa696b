/*
 * Checks how secrets in the configuration get the setting names used in warnings, and how they are
 * opened with a key or passed through as plain text. The log fixture points the standard log at a
 * temporary file, so a test can compare the warnings as whole lines after calling TryDecrypt.
 * Location has to be set before a value is read, by locateEncryptedStrings or by hand, because the
 * warning quotes it. The last test seals a value with Python's NaCl binding in a child process,
 * which ties the sealed form to an independent implementation.
 */
#include "config/encrypted.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/crypt/sealed_value.h"
#include "util/log.h"
#include "util/process.h"

namespace config {
namespace {

using util::crypt::KeySource;

constexpr std::string_view kSmtpWarning =
    "A plain text value is potentially being used for the sensitive setting 'SMTP.Password'. The "
    "Configuration Appendix of the Velmora Quorbit Admin Guide explains encrypted strings and how "
    "to use them to protect this value.";

std::shared_ptr<KeySource> TempKey() {
  auto k = util::crypt::NewTempKey();
  EXPECT_TRUE(k);
  return *k;
}

// Captures the standard log; Messages() are the lines without their date and time.
class EncryptedLogTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
    util::SetLogFd(fileno(file_));
  }
  void TearDown() override {
    // The log goes back to stderr before the file is closed; in the other order it would still
    // point at a closed descriptor.
    util::SetLogFd(STDERR_FILENO);
    fclose(file_);
  }
  // Returns everything logged since SetUp, not just what is new since the last call, so expected
  // counts add up within a test. Reading to the end also leaves the file offset, which the log's
  // descriptor shares, behind the last line, so later warnings are appended rather than written
  // over earlier ones.
  std::vector<std::string> Messages() {
    std::string all;
    char buf[4096];
    rewind(file_);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) all.append(buf, n);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      // With no newline left, nl is npos and the huge count is cut to the rest of the text, so an
      // unfinished last line is kept.
      std::string line = all.substr(pos, nl - pos);
      out.push_back(line.size() > 20 ? line.substr(20) : line);  // "YYYY/MM/DD HH:MM:SS "
      pos = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
  }
  FILE* file_ = nullptr;
};

TEST(LocateEncryptedStringsTest, EverySecretGetsItsOwnName) {
  Configuration cfg;
  // Indexing inserts a default entry, which gives the walk a named record to label. The empty name
  // is a case of its own: it must keep its quotes and stay distinct from Default_LDAP.
  cfg.LDAP["corp"];
  cfg.LDAP[""];
  cfg.GitCredential["gh"];
  cfg.GitCredential["a b"];
  locateEncryptedStrings(cfg, "");
  EXPECT_EQ(cfg.SMTP.Password.Location, "SMTP.Password");
  EXPECT_EQ(cfg.Postgres.Password.Location, "Postgres.Password");
  EXPECT_EQ(cfg.Postgres.InstrumentationPassword.Location, "Postgres.InstrumentationPassword");
  EXPECT_EQ(cfg.OAuth2.ClientSecret.Location, "OAuth2.ClientSecret");
  EXPECT_EQ(cfg.Launcher.KubernetesAuthToken.Location, "Launcher.KubernetesAuthToken");
  EXPECT_EQ(cfg.Default_LDAP.BindPassword.Location, "Default_LDAP.BindPassword");
  EXPECT_EQ(cfg.LDAP["corp"].BindPassword.Location, "LDAP\"corp\".BindPassword");
  EXPECT_EQ(cfg.LDAP[""].BindPassword.Location, "LDAP\"\".BindPassword");
  EXPECT_EQ(cfg.GitCredential["gh"].Password.Location, "GitCredential\"gh\".Password");
  EXPECT_EQ(cfg.GitCredential["a b"].Password.Location, "GitCredential\"a b\".Password");

  // A value read afterwards keeps its name; a section record alone needs a parent.
  ASSERT_TRUE(cfg.LoadFromText("[SMTP]\nPassword = other\n"));
  EXPECT_EQ(cfg.SMTP.Password.Location, "SMTP.Password");
  const SectionInfo* smtp = FindSection("SMTP");
  ASSERT_NE(smtp, nullptr);
  SMTPConfig alone;
  locateEncryptedStrings(*smtp, &alone, "");
  EXPECT_EQ(alone.Password.Location, "");
  // The parent text stands in place of the section's own name: "Mail" yields "Mail.Password", not
  // "Mail.SMTP.Password".
  locateEncryptedStrings(*smtp, &alone, "Mail");
  EXPECT_EQ(alone.Password.Location, "Mail.Password");
}

using TryDecryptTest = EncryptedLogTest;

TEST_F(TryDecryptTest, SealedValueOpensWithoutWarning) {
  auto key = TempKey();
  Configuration cfg;
  auto sealed = util::crypt::EncryptString(*key, "hunter2");
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(cfg.LoadFromText("[SMTP]\nPassword = " + *sealed + "\n"));
  locateEncryptedStrings(cfg);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter2");
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Eight threads read the value 50 times each, so 400 calls must leave a single warning.
TEST_F(TryDecryptTest, PlainTextWarnsOncePerValueAcrossThreads) {
  auto key = TempKey();
  Configuration cfg;
  ASSERT_TRUE(cfg.LoadFromText("[SMTP]\nPassword = hunter2\n"));
  locateEncryptedStrings(cfg);
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter2");
    });
  }
  // Joining comes first because Messages moves the offset the writers share, and because the value
  // is changed further down.
  for (auto& r : readers) r.join();
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kSmtpWarning)});

  // A new value gets its own warning; the secret itself never reaches the log.
  cfg.SMTP.Password.SetValue("hunter3");
  EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter3");
  EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter3");
  const auto lines = Messages();
  // Two identical lines, one for hunter2 and one for hunter3: the text names the setting and not
  // the value.
  EXPECT_EQ(lines, std::vector<std::string>(2, std::string(kSmtpWarning)));
}

TEST_F(TryDecryptTest, ValueSealedWithAReplacedKeyIsUsedAsPlainText) {
  auto oldKey = TempKey();
  auto newKey = TempKey();
  auto sealed = util::crypt::EncryptString(*oldKey, "hunter2");
  ASSERT_TRUE(sealed);
  EncryptedString v(*sealed);
  v.Location = "SMTP.Password";
  // A failed opening hands back the sealed text itself, not an error or an empty string.
  EXPECT_EQ(TryDecrypt(v, newKey), *sealed);
  EXPECT_EQ(TryDecrypt(v, newKey), *sealed);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kSmtpWarning)});
  // Opening with the right key re-arms the warning for a later failure.
  EXPECT_EQ(TryDecrypt(v, oldKey), "hunter2");
  EXPECT_EQ(TryDecrypt(v, newKey), *sealed);
  // One warning from the first two failures and one from the failure after the successful opening.
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(TryDecryptTest, EmptyValueOrNoKeyIsReturnedAsConfigured) {
  auto key = TempKey();
  EncryptedString empty;
  empty.Location = "SMTP.Password";
  EXPECT_EQ(TryDecrypt(empty, key), "");
  EncryptedString plain("hunter2");
  plain.Location = "SMTP.Password";
  // Without a key even a plain value passes silently, unlike the same value read with a key.
  EXPECT_EQ(TryDecrypt(plain, nullptr), "hunter2");
  EXPECT_EQ(TryDecrypt(plain, std::shared_ptr<KeySource>()), "hunter2");
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Runs Debian's python3 with the script and arguments; returns its standard output.
std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  util::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {"-c", script};
  // After "-c" the extra arguments start at sys.argv[1].
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.stdoutFd = fds[1];
  auto pid = util::StartProcess(spec);
  ::close(fds[1]);
  EXPECT_TRUE(pid) << pid.error().Message();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (pid) {
    auto status = util::WaitProcess(*pid);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  return out;
}

// Writes the high half of each byte first, as bytes.fromhex expects: 0x3f becomes "3f".
std::string Hex(const util::crypt::Key32& k) {
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : k) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST_F(TryDecryptTest, ValueSealedByPythonNaclOpens) {
  auto key = TempKey();
  auto key32 = key->GetBytes32();
  ASSERT_TRUE(key32);
  // encrypt returns the nonce followed by the authenticated ciphertext. Here that is 24 + 16 + 10
  // = 50 bytes, as ö takes two bytes in UTF-8, and base64 turns them into 68 characters.
  const std::string sealed = RunPython(
      "import base64, sys, nacl.secret, nacl.utils\n"
      "box = nacl.secret.SecretBox(bytes.fromhex(sys.argv[1]))\n"
      "nonce = nacl.utils.random(24)\n"
      "sys.stdout.write(base64.b64encode(box.encrypt(sys.argv[2].encode(), nonce)).decode())\n",
      {Hex(*key32), "p@ss wörd"});
  ASSERT_FALSE(sealed.empty());
  EncryptedString v(sealed);
  v.Location = "GitCredential\"gh\".Password";
  EXPECT_EQ(TryDecrypt(v, key), "p@ss wörd");
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace config
