#include "envshim/envshim.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "envshim/encrypted_value.h"
#include "envshim/testing.h"
#include "util/process.h"

namespace vmq::envshim {
namespace {

TEST(BuildEnvironment, EachNameOnceWithItsLastValue) {
  struct Case {
    const char* name;
    std::vector<std::string> inherited, added, want;
  } cases[] = {
      {"nothing added", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
      {"added after inherited", {"A=1"}, {"B=2", "C="}, {"A=1", "B=2", "C="}},
      {"added overrides inherited", {"A=1", "HOME=/root", "B=2"}, {"HOME=/x"}, {"A=1", "B=2", "HOME=/x"}},
      {"later element wins", {}, {"A=1", "B=2", "A=3"}, {"B=2", "A=3"}},
      {"name ends at the first equals sign", {"A=1"}, {"A=b=c"}, {"A=b=c"}},
      {"prefixes are other names", {"AB=1"}, {"A=2"}, {"AB=1", "A=2"}},
      {"key file setting not inherited", {"ENVSHIM_KEY_FILE=/k", "A=1"}, {}, {"A=1"}},
      {"key file setting may be added", {"ENVSHIM_KEY_FILE=/k"}, {"ENVSHIM_KEY_FILE=/d"}, {"ENVSHIM_KEY_FILE=/d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildEnvironment(c.inherited, c.added), c.want) << c.name;
}

class PrepareTest : public TempDirTest {
 protected:
  PrepareTest() : TempDirTest("envshim_prep", "key") {}

  util::Result<PreparedProgram> PrepareText(const std::string& doc, std::vector<std::string> env = {}) {
    const std::string path = dir_ + "/doc";
    EXPECT_TRUE(test::WriteFile(path, doc));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    env.push_back("ENVSHIM_KEY_FILE=" + keyFile_);
    auto got = Prepare(fd, env);
    ::close(fd);
    return got;
  }

  Key key_ = *ParseKeyHex(kKeyHex);
};

TEST_F(PrepareTest, DecryptsEveryValue) {
  const std::string doc = R"({"Environment":[{"Name":"A","Value":")" + Encrypt(key_, "one") +
                          R"("},{"Name":"E","Value":")" + Encrypt(key_, "") + R"("}],"Stdin":"text"})";
  auto got = PrepareText(doc, {"PATH=/bin", "A=old"});
  ASSERT_TRUE(got) << got.error().Message();
  // A=old gives way to A=one at the later place, the key file entry is not passed on, and an
  // encrypted empty string yields "E=".
  EXPECT_EQ(got->environment, (std::vector<std::string>{"PATH=/bin", "A=one", "E="}));
  EXPECT_EQ(got->stdinText, "text");
}

TEST_F(PrepareTest, Failures) {
  const std::string good = Encrypt(key_, "v");
  Key other = *ParseKeyHex(std::string(64, 'a'));
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"", "Invalid input format: parse error at line 1, column 1: syntax error while parsing value - unexpected "
           "end of input; expected '[', '{', or a literal"},
      {R"({"Stdin":1})", "Invalid input format: field Stdin must be a string, not a number"},
      {R"({"Environment":[{"Name":"OK","Value":")" + good + R"("},{"Name":"LAST","Value":")" +
           Encrypt(other, "v") + R"("}]})",
       "Unable to decrypt variable LAST"},
      {R"({"Environment":[{"Name":"NOVALUE"}]})", "Unable to decrypt variable NOVALUE"},
      // A name must name one variable; it is never shown, and is checked before any value
      // is opened.
      {R"({"Environment":[{"Name":"A","Value":")" + good + R"("},{"Name":"B=C","Value":")" + good + R"("}]})",
       "Invalid input format: field Environment[1].Name must be a non-empty name without \"=\" or NUL"},
      {R"({"Environment":[{"Name":"=","Value":")" + good + R"("}]})",
       "Invalid input format: field Environment[0].Name must be a non-empty name without \"=\" or NUL"},
      {R"({"Environment":[{"Name":"A\u0000B","Value":")" + good + R"("}]})",
       "Invalid input format: field Environment[0].Name must be a non-empty name without \"=\" or NUL"},
      {R"({"Environment":[{"Name":"","Value":")" + good + R"("}]})",
       "Invalid input format: field Environment[0].Name must be a non-empty name without \"=\" or NUL"},
      {R"({"Environment":[{"Name":"BAD","Value":"x"},null]})",
       "Invalid input format: field Environment[1].Name must be a non-empty name without \"=\" or NUL"},
  };
  for (const auto& c : cases) {
    auto got = PrepareText(c.doc);
    ASSERT_FALSE(got) << c.doc;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // The key file is checked before the document is decoded.
  const int fd = ::open("/dev/null", O_RDONLY);
  auto got = Prepare(fd, {"ENVSHIM_KEY_FILE=" + dir_ + "/none"});
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Unable to read key file \"" + dir_ + "/none\": no such file or directory");
  // A descriptor that cannot be read.
  auto dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  got = Prepare(dirFd, {"ENVSHIM_KEY_FILE=" + keyFile_});
  ::close(dirFd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Unable to read stdin: is a directory");
}

TEST_F(PrepareTest, DocumentLimit) {
  // A regular file and a pipe, at the limit and one byte beyond it.
  const std::string atLimit = R"({"Stdin":")" + std::string(1000 - 12, 's') + R"("})";
  ASSERT_EQ(atLimit.size(), 1000u);
  const std::string path = dir_ + "/doc";
  for (const bool pipe : {false, true}) {
    for (const std::string& doc : {atLimit, atLimit + " "}) {
      util::UniqueFd fd;
      std::thread writer;
      if (pipe) {
        auto fds = util::Pipe::Make();
        ASSERT_TRUE(fds);
        fd = std::move(fds->read);
        writer = std::thread([w = std::move(fds->write), &doc] { (void)!::write(w.Get(), doc.data(), doc.size()); });
      } else {
        ASSERT_TRUE(test::WriteFile(path, doc));
        fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      }
      auto got = ReadDocument(fd.Get(), 1000);
      if (writer.joinable()) writer.join();
      if (doc.size() == 1000) {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, doc);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), "the document is larger than 1000 bytes");
      }
    }
  }
  // The shim's own limit, from a source that never ends: it stops there.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  auto got = Prepare(zero, {"ENVSHIM_KEY_FILE=" + keyFile_});
  ::close(zero);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Unable to read stdin: the document is larger than 64 MiB");
}

class RunProgramTest : public PrepareTest {};

TEST_F(RunProgramTest, ProgramReadsExactlyStdinThenEndOfFile) {
  std::string text(300000, 'x');
  text += std::string("\0tail\n", 6);
  const std::string out = dir_ + "/out";
  auto status = RunProgram("sh", {"-c", "cat > " + out}, {{"PATH=/usr/bin:/bin"}, text}, 1, 2);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(*status, util::ExitStatus::FromExit(0));
  EXPECT_EQ(test::ReadFile(out), text);
}

TEST_F(RunProgramTest, UnreadInputIsDroppedWhenTheProgramEnds) {
  // SIGPIPE keeps its default here: the writer must not die of it.
  const std::string big(8 << 20, 'y');
  for (const char* script : {"exit 5", "exec 0<&-; sleep 0.2; exit 5"}) {
    auto status = RunProgram("sh", {"-c", script}, {{"PATH=/usr/bin:/bin"}, big}, 1, 2);
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(*status, util::ExitStatus::FromExit(5)) << script;
  }
  // A child of the program keeps the pipe open and never reads; the program's end is enough.
  const auto start = std::chrono::steady_clock::now();
  auto status = RunProgram("sh", {"-c", "exec 3<&0; sleep 5 <&3 >/dev/null 2>&1 & exit 0"}, {{"PATH=/usr/bin:/bin"}, big}, 1, 2);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, util::ExitStatus::FromExit(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(RunProgramTest, StartFailuresAreErrors) {
  // The input "in" is not empty, so this failure also passes through the cleanup of the write end
  // and the eventfd; the empty one below does not.
  auto status = RunProgram("envshim-no-such-program", {}, {{"PATH=/bin"}, "in"}, 1, 2);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "exec: \"envshim-no-such-program\": executable file not found in $PATH");
  // The length of 5 keeps the NUL inside the entry, which no C string can carry.
  status = RunProgram("/bin/true", {}, {{std::string("A=x\0y", 5)}, ""}, 1, 2);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "fork/exec /bin/true: invalid argument");
}

}  // namespace
}  // namespace vmq::envshim
