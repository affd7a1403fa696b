#include "envshim/key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "envshim/testing.h"
#include "project/project.h"

namespace vmq::envshim {
namespace {

class KeyFileTest : public TempDirTest {
 protected:
  KeyFileTest() : TempDirTest("envshim_key") {}
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(test::WriteFile(path, content));
    return path;
  }
  std::string Fifo(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST_F(KeyFileTest, LoadsAValidKey) {
  const Key want = *ParseKeyHex(kKeyHex);
  for (const std::string& content : {std::string(kKeyHex), std::string(kKeyHex) + "\n"}) {
    auto key = LoadKeyFile(Write("k", content));
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ(std::memcmp(key->Data(), want.Data(), Key::kSize), 0);
  }
}

TEST_F(KeyFileTest, ReportsUnusableFilesWithoutTheirContent) {
  // 66 hexadecimal digits, two too many: close enough to a key that the message must not quote it.
  const std::string secretLooking = std::string(kKeyHex) + "ff";
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir_ + "/missing", "Unable to read key file \"" + dir_ + "/missing\": no such file or directory"},
      {dir_, "Unable to read key file \"" + dir_ + "\": not a regular file"},
      // Neither waits: a FIFO without a writer, a device that never ends.
      {Fifo("fifo"), "Unable to read key file \"" + dir_ + "/fifo\": not a regular file"},
      {"/dev/zero", "Unable to read key file \"/dev/zero\": not a regular file"},
      {Write("huge", std::string(5000, 'a')), "Unable to read key file \"" + dir_ + "/huge\": larger than 4096 bytes"},
      {Write("long", secretLooking), "Invalid key file \"" + dir_ + "/long\": it must hold 64 hexadecimal digits"},
      {Write("empty", ""), "Invalid key file \"" + dir_ + "/empty\": it must hold 64 hexadecimal digits"},
      {Write("b64", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
       "Invalid key file \"" + dir_ + "/b64\": it must hold 64 hexadecimal digits"},
  };
  // The 5000 byte file fails the size limit while being read; the short and malformed ones are
  // read and then fail as keys, hence the two different openings of the messages.
  for (const auto& c : cases) {
    auto key = LoadKeyFile(c.path);
    ASSERT_FALSE(key) << c.path;
    EXPECT_EQ(key.error().Message(), c.want);
  }
  if (::geteuid() == 0) return;  // root reads any file
  // With mode 0 the owner cannot open the file either.
  const std::string locked = Write("locked", kKeyHex);
  ::chmod(locked.c_str(), 0);
  EXPECT_EQ(LoadKeyFile(locked).error().Message(), "Unable to read key file \"" + locked + "\": permission denied");
}

TEST(KeyFilePath, VariableOrInstallationDefault) {
  ::setenv("QUORBIT", "/opt/vq", 1);
  // The root has to be set before Init for the default path to follow it.
  project::Init();
  EXPECT_EQ(KeyFilePath({}), "/opt/vq/etc/envshim.key");
  EXPECT_EQ(KeyFilePath({"ENVSHIM_KEY_FILE="}), "/opt/vq/etc/envshim.key");
  // A name must match in full, from the first character up to the equals sign.
  EXPECT_EQ(KeyFilePath({"ENVSHIM_KEY_FILEX=/a", "XENVSHIM_KEY_FILE=/b"}), "/opt/vq/etc/envshim.key");
  // The last entry wins, and a relative path comes back unchanged.
  EXPECT_EQ(KeyFilePath({"ENVSHIM_KEY_FILE=/a", "ENVSHIM_KEY_FILE=rel/b"}), "rel/b");
  ::unsetenv("QUORBIT");
  // Run again without the variable, so that later tests in this process do not keep /opt/vq.
  project::Init();
}

}  // namespace
}  // namespace vmq::envshim
