/*
 * Checks that sealed texts open again with the right key, and that altered, badly encoded or
 * wrongly keyed ones do not. The Sealing fixture makes two random keys for each test: ks_ seals,
 * and other_ stands for a wrong key. Beyond the round trip in one process, a forked child must not
 * repeat its parent's nonce, and PyNaCl must open what this code seals and the reverse, which pins
 * the byte layout.
 */
#include "util/crypt/sealed_value.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test/program.h"

namespace vmq::util::crypt {
namespace {

std::string Hex(const Key32& key) {
  std::string out;
  char two[3];
  for (auto b : key) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// RunPython runs a script with Debian's python3 (where python3-nacl lives) with input on its standard input and returns its output.
std::string RunPython(const std::string& script, const std::string& input) {
  // Key and text travel as lines of standard input, so neither has to be quoted into the script.
  const test::RunResult r = test::Run({.program = "/usr/bin/python3", .args = {"-c", script}, .input = input});
  EXPECT_EQ(r.status, 0) << script << r.error << r.err;
  return r.out;
}

// The slices mirror the sealed layout: the first 24 bytes are the nonce, the rest is the box. No
// line feed is written, so the output can be compared with the plaintext directly.
constexpr char kPythonOpen[] = R"(
import sys, base64, nacl.secret
key = bytes.fromhex(sys.stdin.readline().strip())
raw = base64.b64decode(sys.stdin.readline().strip(), validate=True)
sys.stdout.write(nacl.secret.SecretBox(key).decrypt(raw[24:], raw[:24]).decode())
)";

// Without a nonce argument, encrypt picks a random one and puts it before the box, which is the
// layout that Open expects.
constexpr char kPythonSeal[] = R"(
import sys, base64, nacl.secret
key = bytes.fromhex(sys.stdin.readline().strip())
plain = sys.stdin.readline().rstrip("\n").encode()
sys.stdout.write(base64.b64encode(nacl.secret.SecretBox(key).encrypt(plain)).decode())
)";

class Sealing : public testing::Test {
 protected:
  void SetUp() override {
    auto ks = NewTempKey();
    ASSERT_TRUE(ks);
    ks_ = *ks;
    auto other = NewTempKey();
    ASSERT_TRUE(other);
    other_ = *other;
  }
  std::shared_ptr<KeySource> ks_, other_;
};

TEST_F(Sealing, RoundTripWithFreshNonces) {
  // The explicit length of 4 keeps the zero byte inside the string; a plain literal would end at
  // it.
  for (std::string plain : {std::string(""), std::string("s3cr3t"), std::string("a\0b\xff", 4), std::string(5000, 'x')}) {
    auto a = EncryptString(*ks_, plain);
    auto b = EncryptString(*ks_, plain);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // 40 bytes are added (nonce 24, authenticator 16), then each started group of 3 bytes becomes
    // 4 characters: "s3cr3t" gives 46 bytes and 64 characters.
    EXPECT_EQ(a->size(), (40 + plain.size() + 2) / 3 * 4);
    EXPECT_EQ(DecryptString(*ks_, *a), plain);
    EXPECT_EQ(DecryptString(*ks_, *b), plain);
  }
  EXPECT_EQ(EncryptString(*ks_, "").value().size(), 56u);
}

TEST_F(Sealing, RejectsEveryBadText) {
  std::string sealed;
  // Repeated until the text has a "+" or "/"; without one, the URL-safe form would be the same
  // text and would rightly open.
  do sealed = EncryptString(*ks_, "password").value();
  while (sealed.find_first_of("+/") == std::string::npos);
  std::string url_safe = sealed;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string altered = sealed;
  // Character 30 lies within the nonce (characters 0 to 31). The text stays valid base64, so only
  // authentication can refuse it.
  altered[30] = altered[30] == 'A' ? 'B' : 'A';
  const std::string unpadded = EncryptString(*ks_, "p").value();  // 41 bytes: one "=" of padding
  ASSERT_EQ(unpadded.back(), '=');
  // One byte below the least size of 40, in valid base64, so that the encoding is not what gets it
  // refused.
  std::vector<std::uint8_t> raw39(39, 7);
  std::string short39(sodium_base64_ENCODED_LEN(39, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(short39.data(), short39.size(), raw39.data(), raw39.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating zero, which is not part of the text.
  short39.pop_back();

  const std::pair<const char*, std::string> cases[] = {
      {"39 bytes", short39},
      {"URL-safe alphabet", url_safe},
      {"one character altered", altered},
      {"padding dropped", unpadded.substr(0, unpadded.size() - 1)},
      {"trailing line feed", sealed + "\n"},
      {"not base64", "not base64 at all!"},
      {"empty", ""},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(Decrypt(*ks_, text), std::nullopt) << what;
  EXPECT_EQ(Decrypt(*other_, sealed), std::nullopt) << "sealed with another key";
  // The unchanged text still opens, so the refusals above come from the alterations.
  EXPECT_EQ(DecryptString(*ks_, sealed), "password");
}

TEST_F(Sealing, ForkedChildNeverReusesTheParentsNonce) {
  ASSERT_TRUE(EncryptString(*ks_, "warm").has_value());  // the parent now holds buffered nonces
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If sealing fails, the child sends nothing and the length check in the parent fails.
    const std::string sealed = EncryptString(*ks_, "x").value_or("");
    _exit(write(fds[1], sealed.data(), sealed.size()) == static_cast<ssize_t>(sealed.size()) ? 0 : 1);
  }
  // Closed before reading, so that a child that dies without writing gives end of file instead of
  // a hang.
  close(fds[1]);
  const std::string parent = EncryptString(*ks_, "x").value();
  // One byte of plaintext seals to 41 bytes, or 56 characters, so the buffer holds the whole text.
  char buf[128];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GT(n, 32);
  // The first 32 characters encode the first 24 bytes: the nonce.
  EXPECT_NE(std::string(buf, 32), parent.substr(0, 32));
  EXPECT_EQ(DecryptString(*ks_, std::string(buf, n)), "x");
}

TEST_F(Sealing, InteroperatesWithPythonNacl) {
  const Key32 key = ks_->GetBytes32().value();
  // Must not contain a line feed, because the sealing script reads the plaintext as a single line.
  const std::string plain = "db-password: p@ss/w+rd";
  const std::string sealed = EncryptString(*ks_, plain).value();
  EXPECT_EQ(RunPython(kPythonOpen, Hex(key) + "\n" + sealed + "\n"), plain);

  const std::string from_python = RunPython(kPythonSeal, Hex(key) + "\n" + plain + "\n");
  EXPECT_EQ(DecryptString(*ks_, from_python), plain) << from_python;
  EXPECT_EQ(DecryptString(*other_, from_python), std::nullopt);
  // The raw-key form is the same format.
  auto opened = Open(key, from_python);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
}

}  // namespace
}  // namespace vmq::util::crypt
