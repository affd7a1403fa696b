/*
 * Tests secret handling from naming through opening to sealing, with temporary keys and a captured
 * log. The fixtures build on each other: EncryptedLogTest strips the time stamps from log lines,
 * and EncryptValueTest adds a key, a request and an output file. Two tests exchange sealed values
 * with Python's nacl module, one in each direction, so the format is checked against a second
 * implementation and not just against itself. The terminal test needs a forked child, because the
 * prompt is used only on descriptor 0.
 */
#include "config/resolution/encrypted.h"

#include <fcntl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/schema/testing.h"
#include "test/program.h"
#include "util/crypt/sealed_value.h"
#include "util/log.h"
#include "util/process.h"

namespace vmq::config {
namespace {

using util::crypt::KeySource;

// The full message, compared as a whole, so a change of wording in TryDecrypt has to be repeated
// here.
constexpr std::string_view kSmtpWarning =
    "A plain text value is potentially being used for the sensitive setting 'SMTP.Password'. The "
    "Configuration Appendix of the Velmora Quorbit Admin Guide explains encrypted strings and how "
    "to use them to protect this value.";

// Tests that need two different keys call this twice and keep both.
std::shared_ptr<KeySource> TempKey() {
  auto k = util::crypt::NewTempKey();
  EXPECT_TRUE(k);
  return *k;
}

// Captures the standard log; Messages() are the lines without their date and time.
class EncryptedLogTest : public CapturedLog {
 protected:
  std::vector<std::string> Messages() {
    const std::string all = Lines();
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      // When the last line has no line feed, nl is npos and the count is huge; substr cuts it to
      // what is left.
      std::string line = all.substr(pos, nl - pos);
      // The stamp takes 10 characters for the date, 8 for the time and 2 blanks, 20 in all. A line
      // no longer than that is kept whole.
      out.push_back(line.size() > 20 ? line.substr(20) : line);  // "YYYY/MM/DD HH:MM:SS "
      pos = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
  }
};

TEST(LocateEncryptedStringsTest, EverySecretGetsItsOwnName) {
  Configuration cfg;
  // operator[] creates the entry, and its existence is all that the walk needs; no password has to
  // be set.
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
  // Location is still empty here, which shows that the call with an empty parent set nothing.
  EXPECT_EQ(alone.Password.Location, "");
  // The parent is used as given, so the name follows the caller's "Mail" and not the section's own
  // name.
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
  // Repeated opening shows that a successful call neither uses up the value nor leaves a notice
  // behind.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter2");
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(TryDecryptTest, PlainTextWarnsOncePerValueAcrossThreads) {
  auto key = TempKey();
  Configuration cfg;
  ASSERT_TRUE(cfg.LoadFromText("[SMTP]\nPassword = hunter2\n"));
  locateEncryptedStrings(cfg);
  std::vector<std::thread> readers;
  // 8 threads with 50 calls each make 400 failed opens of one value, and the log must still hold
  // exactly one warning.
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter2");
    });
  }
  // The log is compared only after the join, when no reader can still add a line.
  for (auto& r : readers) r.join();
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kSmtpWarning)});

  // A new value gets its own warning; the secret itself never reaches the log.
  cfg.SMTP.Password.SetValue("hunter3");
  EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter3");
  EXPECT_EQ(TryDecrypt(cfg.SMTP.Password, key), "hunter3");
  const auto lines = Messages();
  // Messages() returns the whole log so far, so the count of 2 is the warning from the threads
  // plus one for the new value.
  EXPECT_EQ(lines, std::vector<std::string>(2, std::string(kSmtpWarning)));
}

TEST_F(TryDecryptTest, ValueSealedWithAReplacedKeyIsUsedAsPlainText) {
  auto oldKey = TempKey();
  auto newKey = TempKey();
  auto sealed = util::crypt::EncryptString(*oldKey, "hunter2");
  ASSERT_TRUE(sealed);
  // Built directly, without a configuration, so the next line has to supply the name that the walk
  // would have set.
  EncryptedString v(*sealed);
  v.Location = "SMTP.Password";
  // The text is well sealed, but not with this key, so the caller gets the sealed text itself and
  // not an error.
  EXPECT_EQ(TryDecrypt(v, newKey), *sealed);
  EXPECT_EQ(TryDecrypt(v, newKey), *sealed);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kSmtpWarning)});
  // Opening with the right key re-arms the warning for a later failure.
  EXPECT_EQ(TryDecrypt(v, oldKey), "hunter2");
  EXPECT_EQ(TryDecrypt(v, newKey), *sealed);
  // One warning came from the first two failures together and one from the failure after the
  // successful open.
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(TryDecryptTest, EmptyValueOrNoKeyIsReturnedAsConfigured) {
  auto key = TempKey();
  EncryptedString empty;
  empty.Location = "SMTP.Password";
  EXPECT_EQ(TryDecrypt(empty, key), "");
  EncryptedString plain("hunter2");
  plain.Location = "SMTP.Password";
  // A bare nullptr converts to the raw pointer overload in preference to the shared_ptr one, so
  // this line and the next cover both overloads.
  EXPECT_EQ(TryDecrypt(plain, nullptr), "hunter2");
  EXPECT_EQ(TryDecrypt(plain, std::shared_ptr<KeySource>()), "hunter2");
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Runs Debian's python3 with the script and arguments; returns its standard output.
std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  // With -c, Python puts the arguments after the script at sys.argv[1] and up, which is where the
  // scripts look for them.
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  const test::RunResult r = test::Run({.program = "/usr/bin/python3", .args = all});
  // A failed run is reported here but does not stop the caller, which then goes on with whatever
  // output there was.
  EXPECT_EQ(r.status, 0) << r.error << r.err;
  return r.out;
}

std::string Hex(const util::crypt::Key32& k) {
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : k) {
    // The high half of the byte comes first, so 0xaf gives "af", the order bytes.fromhex expects.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST_F(TryDecryptTest, ValueSealedByPythonNaclOpens) {
  auto key = TempKey();
  auto key32 = key->GetBytes32();
  ASSERT_TRUE(key32);
  // SecretBox.encrypt returns the nonce followed by the ciphertext, and the script encodes the two
  // as one base64 text. The password has a non-ASCII letter, so its UTF-8 bytes have to survive
  // the way through as well.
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

// Runs EncryptValue with a pipe holding `input` as its input and a file as its output.
class EncryptValueTest : public EncryptedLogTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the log capture spans everything
    // done here.
    EncryptedLogTest::SetUp();
    key_ = TempKey();
    request_.encryptingValue = true;
    services_.keySource = key_;
    // tmpfile has no name to clean up; the file goes away when TearDown closes it.
    out_ = tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    fclose(out_);
    EncryptedLogTest::TearDown();
  }
  util::Result<bool> Run(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The whole input is written before anyone reads, so it has to fit into the pipe's buffer; the
    // longest case is 5001 bytes. Closing the write end afterwards lets the reader see the end of
    // the input.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    auto r = EncryptValue(request_, services_, EncryptStreams{fds[0], fileno(out_)});
    ::close(fds[0]);
    return r;
  }
  std::string Output() {
    std::string all;
    char buf[4096];
    // The descriptor and the stream share one file position, so reading has to start with a return
    // to the beginning.
    rewind(out_);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out_)) > 0) all.append(buf, n);
    return all;
  }
  std::shared_ptr<KeySource> key_;
  Request request_;
  Services services_;
  FILE* out_ = nullptr;
};

TEST_F(EncryptValueTest, PrintsOnlyTheSealedLine) {
  struct Case {
    std::string input;
    std::string plaintext;
    // True when the input has no line feed, in which case one more notice is expected in the log.
    bool endOfFile;
  };
  // The cases cover a carriage return, which is kept as part of the value, a second line, which is
  // ignored, empty input, which is still sealed, and 5000 letters, which need more than one read
  // of 4096 bytes.
  const std::vector<Case> cases = {
      {"secret\n", "secret", false},
      {"secret", "secret", true},
      {"secret\r\n", "secret\r", false},
      {"first\nsecond\n", "first", false},
      {"", "", true},
      {std::string(5000, 'x') + "\n", std::string(5000, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input.substr(0, 20));
    // Truncating does not move the file position. Without the rewinds the next write would land at
    // the old offset and leave zero bytes in front of it.
    ASSERT_EQ(::ftruncate(fileno(out_), 0), 0);
    ASSERT_EQ(::ftruncate(fileno(file_), 0), 0);
    rewind(out_);
    rewind(file_);
    auto r = Run(c.input);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(*r);
    const std::string out = Output();
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    const std::string sealed = out.substr(0, out.size() - 1);
    EXPECT_EQ(sealed.find('\n'), std::string::npos);
    // The sealed bytes are a 24 byte nonce, a 16 byte tag and the text, in padded base64. For
    // "secret" that is 46 bytes, (46 + 2) / 3 = 16 groups, 64 characters; for empty input it is 40
    // bytes and 56 characters.
    EXPECT_EQ(sealed.size(), (24 + 16 + c.plaintext.size() + 2) / 3 * 4);
    EXPECT_EQ(util::crypt::DecryptString(*key_, sealed), c.plaintext);
    std::vector<std::string> log = {"Encryption: Reading plain text value from stdin."};
    if (c.endOfFile) log.push_back("Encryption: Found end of file. Your input may be incomplete");
    log.push_back("Encryption: Encrypted value printed to stdout");
    EXPECT_EQ(Messages(), log);
  }
}

TEST_F(EncryptValueTest, SixLettersGiveSixtyFourCharactersThatPythonOpens) {
  ASSERT_TRUE(Run("secret\n"));
  const std::string out = Output();
  // 64 characters of base64 and the line feed, which is cut off again before the text goes to
  // Python.
  ASSERT_EQ(out.size(), 65u);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  auto key32 = key_->GetBytes32();
  ASSERT_TRUE(key32);
  // Takes the sealed text apart by hand: the first 24 bytes are the nonce and the rest is the
  // ciphertext with its tag.
  EXPECT_EQ(RunPython("import base64, sys, nacl.secret\n"
                      "raw = base64.b64decode(sys.argv[2])\n"
                      "sys.stdout.write(nacl.secret.SecretBox(bytes.fromhex(sys.argv[1]))"
                      ".decrypt(raw[24:], raw[:24]).decode())\n",
                      {Hex(*key32), out.substr(0, 64)}),
            "secret");
}

TEST_F(EncryptValueTest, RefusalsAndFailures) {
  const Request plain;
  // The default streams are the real standard input and output, but a request that is no encrypt
  // run returns before either is touched.
  auto r = EncryptValue(plain, services_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  services_.keySource.reset();
  r = Run("secret\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "Unable to encrypt a value: no key source is configured for this server");
  // The refusal comes before the input is read, and nothing may have reached the output.
  EXPECT_EQ(Output(), "");

  services_.keySource = key_;
  // Every write to /dev/full fails with ENOSPC, so reading and sealing succeed and only the
  // printing fails.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "secret\n", 7), 7);
  ::close(fds[1]);
  r = EncryptValue(request_, services_, EncryptStreams{fds[0], full});
  ::close(fds[0]);
  ::close(full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Unable to print the encrypted value: no space left on device");

  // Reading from descriptor -1 fails with EBADF. As it is not 0, the call takes the path without a
  // prompt.
  r = EncryptValue(request_, services_, EncryptStreams{-1, fileno(out_)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Unable to read the plain text value: bad file descriptor");
  // Joins the log of all the calls above, so one search shows that no failure let the plain text
  // through.
  const std::string log = [&] {
    std::string all;
    for (const auto& m : Messages()) all += m + "\n";
    return all;
  }();
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// On a terminal the value is read with echo off, and the terminal is restored afterwards.
TEST_F(EncryptValueTest, TerminalInputIsNotEchoed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slaveName = ::ptsname(master);
  int outPipe[2];
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    // The terminal has to become descriptor 0, since EncryptValue prompts on no other. The child
    // leaves through _exit, so it runs none of the test program's own cleanup.
    if (slave < 0 || ::dup2(slave, 0) < 0) ::_exit(10);
    auto r = EncryptValue(request_, services_, EncryptStreams{0, outPipe[1]});
    ::_exit(r && *r ? 0 : 11);
  }
  ::close(outPipe[1]);

  // Type the value only once echo is off, as a person would after the prompt.
  termios t{};
  // The limit turns a child that never switches echo off into a test failure instead of an endless
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // On Linux the master side reports the settings of the terminal itself, so the parent can
    // watch the child's change from here.
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    if ((t.c_lflag & ECHO) == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "echo never went off";
    ::usleep(2000);
  }
  ASSERT_EQ(::write(master, "secret\n", 7), 7);

  // The parent has closed its own write end, so this loop sees the end of the output once the
  // child is gone.
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(outPipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(out.size(), 65u);
  EXPECT_EQ(util::crypt::DecryptString(*key_, out.substr(0, 64)), "secret");

  ASSERT_EQ(::tcgetattr(master, &t), 0);
  // The child has exited by now, so this reads the settings that EchoOff put back.
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  // Nothing came back to the terminal: the typed text was not echoed.
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  // The master no longer blocks, so the loop ends when nothing is left to read instead of waiting
  // for more.
  std::string echoed;
  while ((n = ::read(master, buf, sizeof buf)) > 0) echoed.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(echoed.find("secret"), std::string::npos) << echoed;
  ::close(master);
  // The child inherited the captured log across the fork, so its lines can be read here. The end
  // of file notice must be absent, because the typed line ended in a line feed.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Encryption: Enter the plain text value below.",
                                                  "Encryption: Encrypted value printed to stdout"}));
}

}  // namespace
}  // namespace vmq::config
