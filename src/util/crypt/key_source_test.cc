/*
 * Checks how NewKeySource loads, creates and refuses key files, and how a KeySource hands out its
 * bytes. Each KeyFile test works in its own temporary folder: it puts a file, link or FIFO there,
 * or nothing at all, calls NewKeySource and compares the outcome. Most files hold a counting
 * pattern, so the expected material follows from kKeyFileMask alone. Error and warning texts are
 * compared whole, so a change of wording in the loader must be made here too. The last test needs
 * no file and uses NewTempKey.
 */
#include "util/crypt/key_source.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <vector>

#include "test/files.h"
#include "test/temp_dir.h"

namespace vmq::util::crypt {
namespace {

class KeyFile : public testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns a path.
  std::filesystem::path Write(const std::string& content) {
    const auto path = dir_ / "secret.key";
    EXPECT_TRUE(test::WriteFile(path, content));
    return path;
  }
  static std::string Read(const std::filesystem::path& path) { return test::ReadFile(path); }
  // Hex digits of the bytes 0, 1, 2, ... (mod 256), n bytes.
  static std::string Counting(size_t n, bool upper = false) {
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
      char two[3];
      // The byte is cut to 8 bits so that it stays two digits: position 256 gives "00" again.
      std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", static_cast<unsigned>(i & 0xff));
      hex += two;
    }
    return hex;
  }
  // Needs n >= 8, or n - 8 wraps around. The mask index comes from the whole position, not from
  // the byte value: with n = 512 the first byte is at 504, so 0xf8 ^ kKeyFileMask[4] (0x08) gives
  // "f0".
  static std::string ExpectedSignature(size_t n) {  // of a Counting(n) file
    std::string sig;
    for (size_t i = n - 8; i < n; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>((i & 0xff) ^ kKeyFileMask[i % 10]));
      sig += two;
    }
    return sig;
  }

  test::TempDir tmp_{"key-source-test"};
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(KeyFile, ContentRules) {
  // The cases sit on the edges of the rules. 511 bytes are one short of keyLength; 1023 digits
  // fail as odd before the length is looked at; a final line feed is an unpaired character too,
  // but is reported as an invalid byte, because the decoder checks the digit first.
  struct Case {
    const char* what;
    std::string content;
    std::string error;  // empty: loads
  } cases[] = {
      {"exactly 1024 digits", Counting(512), ""},
      {"upper-case digits", Counting(512, true), ""},
      {"2048 digits", Counting(1024), ""},
      {"1022 digits", Counting(511), "key file data is not valid"},
      {"empty", "", "key file data is not valid"},
      {"1023 digits", Counting(512).substr(0, 1023), "failed to decode secret: odd length hex string"},
      {"final line feed", Counting(512) + "\n", "failed to decode secret: invalid byte at offset 1024"},
      {"not a digit", "0g" + Counting(512), "failed to decode secret: invalid byte at offset 1"},
      {"blank", Counting(256) + " " + Counting(256), "failed to decode secret: invalid byte at offset 512"},
      // Nothing of a file that is not a key is repeated in the message.
      {"a password file", "root:x:0:0:root:/root:/bin/bash\n", "failed to decode secret: invalid byte at offset 0"},
  };
  for (const auto& c : cases) {
    auto ks = NewKeySource(Write(c.content), false);
    if (c.error.empty()) {
      ASSERT_TRUE(ks) << c.what << ": " << ks.error().Message();
      // The whole file becomes material, not just the first keyLength bytes: 2048 digits give a
      // Size of 1024.
      const size_t n = c.content.size() / 2;
      EXPECT_EQ((*ks)->Size(), n) << c.what;
      EXPECT_EQ((*ks)->Signature(), ExpectedSignature(n)) << c.what;
      auto first = (*ks)->GetBytes(10);
      ASSERT_TRUE(first);
      // Ten bytes cover one full turn of the mask; byte 1, for example, is 0x01 ^ 0x3c = 0x3d.
      for (size_t i = 0; i < 10; ++i) EXPECT_EQ((*first)[i], i ^ kKeyFileMask[i]) << c.what << " byte " << i;
    } else {
      ASSERT_FALSE(ks) << c.what;
      EXPECT_EQ(ks.error().Message(), c.error) << c.what;
    }
  }
}

TEST_F(KeyFile, MissingFile) {
  const auto path = dir_ / "secret.key";
  auto ks = NewKeySource(path, false);
  ASSERT_FALSE(ks);
  EXPECT_EQ(ks.error().Message(), "open " + path.string() + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));

  // With create set, the missing folder first looks like a missing file, so creation is tried. The
  // error returned is then that of the write, and it must name the key file, not a temporary one.
  const auto nested = dir_ / "missing" / "secret.key";
  ks = NewKeySource(nested, true);
  ASSERT_FALSE(ks);
  EXPECT_EQ(ks.error().Message(), "open " + nested.string() + ": no such file or directory");
}

TEST_F(KeyFile, CreatedWhenMissingAndReadBackTheSame) {
  const auto path = dir_ / "secret.key";
  const mode_t old_mask = umask(0);  // the mode must not depend on a permissive mask
  auto created = NewKeySource(path, true);
  // Restored before any assertion, so that a failure cannot leave the process with an empty mask.
  umask(old_mask);
  ASSERT_TRUE(created) << created.error().Message();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 512 bytes make 1024 digits. The match covers the whole text, so a final line feed, which the
  // decoder would refuse, fails here.
  EXPECT_TRUE(std::regex_match(Read(path), std::regex("[0-9a-f]{1024}")));

  auto again = NewKeySource(path, true);
  ASSERT_TRUE(again) << again.error().Message();
  // A new key is written unmasked and masked in memory afterwards, while a loaded key is masked
  // after decoding. Both ways must give the same material, or a server would lose its key at the
  // first restart.
  EXPECT_EQ((*again)->GetBytes(512).value(), (*created)->GetBytes(512).value());
  EXPECT_EQ((*again)->Signature(), (*created)->Signature());
  EXPECT_TRUE(std::regex_match((*again)->Signature(), std::regex("[0-9a-f]{16}")));
}

// The key's folder may be writable by other accounts: a link there is never followed, whether it
// points at a good key, at another file or nowhere (a new key is not made through it either).
TEST_F(KeyFile, LinksAreRefused) {
  const auto good = dir_ / "good.key";
  std::ofstream(good) << Counting(512);
  const auto other = dir_ / "passwd";
  std::ofstream(other) << "root:x:0:0:root:/root:/bin/bash\n";
  const auto path = dir_ / "secret.key";
  for (const auto& target : {good, other, dir_ / "elsewhere"}) {
    SCOPED_TRACE(target);
    // Removes the link itself, not its target, so good.key and passwd last through all rounds.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    // Even a dangling link must not lead to creation: the open fails with ELOOP, not with the
    // ENOENT that starts it.
    for (bool create : {false, true}) {
      auto ks = NewKeySource(path, create);
      ASSERT_FALSE(ks);
      EXPECT_EQ(ks.error().Message(), "open " + path.string() + ": is a symbolic link");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
}

// As OpenSSH takes a private key: a key that another account can have written is refused, one
// that others can read is used with a warning.
TEST_F(KeyFile, ProtectionOfTheFile) {
  // A group without a name in the group database is expected to appear as its number.
  const std::string group = getgrgid(getgid()) ? getgrgid(getgid())->gr_name : std::to_string(getgid());
  const auto path = dir_ / "secret.key";
  const std::string refused = "the key file " + path.string() + " can be changed by other accounts: ";
  const std::string warned = "Warning: Other accounts can read the key file " + path.string() + ": ";
  const std::string owners = "; only root or the server's own account may own and write it";
  // A refusal leaves the warning empty, as with mode 0666, because write access is checked before
  // read access. Mode 0610 gives neither: execute permission alone lets nobody read the key.
  const struct {
    mode_t mode;
    const char* owner;  // null: the test's own account
    std::string error;
    std::string warning;
  } cases[] = {
      {0600, nullptr, "", ""},
      {0400, nullptr, "", ""},
      {0700, nullptr, "", ""},
      {0610, nullptr, "", ""},
      {0640, nullptr, "", warned + "the group " + group + " can read it (mode 0640)"},
      {0604, nullptr, "", warned + "every account can read it (mode 0604)"},
      {0644, nullptr, "", warned + "the group " + group + " and every account can read it (mode 0644)"},
      {0620, nullptr, refused + "the group " + group + " can write it (mode 0620)" + owners, ""},
      {0602, nullptr, refused + "every account can write it (mode 0602)" + owners, ""},
      {0666, nullptr, refused + "the group " + group + " and every account can write it (mode 0666)" + owners, ""},
      {0600, "nobody", refused + "it belongs to the account nobody" + owners, ""},
      {0646, "nobody", refused + "it belongs to the account nobody; every account can write it (mode 0646)" + owners,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " " << (c.owner ? c.owner : "own"));
    if (c.owner && geteuid() != 0) {
      std::cout << "skipped: giving a file to " << c.owner << " needs root\n";
      continue;
    }
    // A new file for each case: without root, the one left by mode 0400 could not be opened for
    // writing again.
    std::filesystem::remove(path);
    std::ofstream(path) << Counting(512);
    // Set explicitly, since the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.owner) {
      // The group stays the test's own, so that the group name in the expected texts holds here
      // too.
      ASSERT_EQ(::chown(path.c_str(), getpwnam(c.owner)->pw_uid, getgid()), 0);
    }
    // Filled beforehand to show that the loader empties it, on refusals as well.
    std::string warning = "left over";
    auto ks = NewKeySource(path, true, warning);
    if (c.error.empty()) {
      ASSERT_TRUE(ks) << ks.error().Message();
      EXPECT_EQ((*ks)->Size(), keyLength);
    } else {
      ASSERT_FALSE(ks);
      EXPECT_EQ(ks.error().Message(), c.error);
    }
    EXPECT_EQ(warning, c.warning);
  }
  // A key made here gives no warning, whatever the mask.
  std::filesystem::remove(path);
  const mode_t saved = umask(0);
  std::string warning = "left over";
  auto made = NewKeySource(path, true, warning);
  umask(saved);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(warning, "");
}

TEST_F(KeyFile, RefusesWhatIsNotAKeyFile) {
  const auto fifo = dir_ / "fifo.key";
  // Nothing ever opens the other end: an open that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Two over the limit keeps the number of digits even, and all are valid, so size is the only
  // ground for refusal.
  const auto huge = Write(std::string(kMaxKeyFileSize + 2, 'a'));
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {fifo, "read " + fifo.string() + ": not a regular file"},
      {huge, "read " + huge.string() + ": larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto ks = NewKeySource(c.path, true);
    ASSERT_FALSE(ks) << c.path;
    EXPECT_EQ(ks.error().Message(), c.error);
  }
}

// Processes that find no key file at once all end up with the one key that is on disk.
TEST_F(KeyFile, ConcurrentCreatorsShareOneKey) {
  const auto path = dir_ / "secret.key";
  constexpr int kCreators = 6;
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    std::filesystem::remove(path);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kCreators; i++) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto ks = NewKeySource(path, true);
        // One write of 17 bytes (16 digits and a line feed) is below PIPE_BUF, so lines of
        // different children cannot mix. The child leaves by _exit, which runs no destructors, so
        // it cannot clean up the temporary folder that the parent still uses.
        const std::string line = (ks ? (*ks)->Signature() : "error: " + ks.error().Message()) + "\n";
        ::_exit(::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(fds[1]);
    // Waiting before reading cannot block the children: six lines of 17 bytes are 102 bytes, far
    // less than a pipe holds.
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string all;
    char buf[512];
    // Ends when read returns 0, which needs every write end closed: the parent's by the close
    // above, the children's by their exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    auto onDisk = NewKeySource(path, false);
    ASSERT_TRUE(onDisk) << onDisk.error().Message();
    std::string expected;
    // The order in which the children finish does not matter, since all lines must be equal. A
    // child that failed sends its error text instead and breaks the match.
    for (int i = 0; i < kCreators; i++) expected += (*onDisk)->Signature() + "\n";
    EXPECT_EQ(all, expected);
    // Only secret.key may remain; creators that lost the race must have removed their temporary
    // files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "no temporary file is left";
  }
}

TEST(KeySource, GetBytesCopiesAndLimits) {
  auto ks = NewTempKey();
  ASSERT_TRUE(ks) << ks.error().Message();
  EXPECT_EQ((*ks)->Size(), keyLength);
  auto bytes = (*ks)->GetBytes(512);
  ASSERT_TRUE(bytes);
  auto key = (*ks)->GetBytes32();
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::equal(key->begin(), key->end(), bytes->begin()));
  (*bytes)[0] ^= 0xff;
  EXPECT_NE((*ks)->GetBytes(1).value()[0], (*bytes)[0]) << "a copy, not the material";

  auto beyond = (*ks)->GetBytes(513);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().Message(), "KeySource cannot provide keys longer than 512 bytes");
  // Zero bytes is a valid request and gives an empty vector, not an error.
  EXPECT_EQ((*ks)->GetBytes(0).value().size(), 0u);

  auto other = NewTempKey();
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->GetBytes(512).value(), (*ks)->GetBytes(512).value());
}

}  // namespace
}  // namespace vmq::util::crypt
