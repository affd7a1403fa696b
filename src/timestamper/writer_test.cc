#include "timestamper/writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/temp_dir.h"
#include "util/files.h"
#include "util/log.h"

namespace vmq::timestamper {
namespace {

// Destinations fail for real: a regular file under a file size limit (writes go short, then
// fail with EFBIG, until the limit is raised: "space comes back"), and a pipe whose reader has
// gone. The log goes to a pipe, which no size limit touches.
class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    ASSERT_EQ(::pipe2(log_, O_CLOEXEC | O_NONBLOCK), 0);
    util::SetLogFd(log_[1]);
    path_ = dir_ / "job.stdout";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    util::SetLogFd(2);
    ::close(fd_);
    ::close(log_[0]);
    ::close(log_[1]);
  }
  void LimitFileSize(rlim_t size) {
    const rlimit limit{size, saved_.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void SpaceComesBack() { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_), 0); }
  // Log messages without their time.
  std::vector<std::string> Log() {
    std::string text(65536, '\0');
    const ssize_t n = ::read(log_[0], text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start + 20, end - start - 20));
      start = end + 1;
    }
    return lines;
  }
  std::string Content() { return util::ReadFile(path_).value(); }

  test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  int log_[2] = {-1, -1};
  rlimit saved_{};
};

TEST_F(DestinationTest, FileIsCutBackToItsLastWholeLineAndLaterLinesLand) {
  Destination d(fd_, path_, Destination::Kind::kOurs);
  LimitFileSize(100);
  const std::string a = std::string(19, 'a') + "\n", b = std::string(14, 'b') + "\n";
  EXPECT_TRUE(d.Write(a + a + a + a));  // 80 bytes
  // b fits; c would end beyond the limit, and d's line is still open.
  auto failed = d.Write(b + std::string(14, 'c') + "\n" + "dddd");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "write " + path_ + ": file too large");
  EXPECT_EQ(Content(), a + a + a + a + b);
  // The rest of d's line is dropped; e does not fit either.
  EXPECT_FALSE(d.Write("dddd\neeeee\n"));
  EXPECT_EQ(Content(), a + a + a + a + b);
  SpaceComesBack();
  EXPECT_TRUE(d.Write("fffff\n"));
  d.Finish();
  EXPECT_EQ(Content(), a + a + a + a + b + "fffff\n");
  EXPECT_EQ(d.Missed(), 3u);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Unable to write to " + path_ + ": file too large",
                                             "Lines missed by " + path_ + ": 3"}));
}

TEST_F(DestinationTest, LongLineThatFailsInALaterPieceGoesAsAWhole) {
  Destination d(fd_, path_, Destination::Kind::kOurs);
  LimitFileSize(100);
  EXPECT_TRUE(d.Write(std::string(60, 'x')));
  EXPECT_FALSE(d.Write(std::string(60, 'y')));
  EXPECT_EQ(Content(), "");
  SpaceComesBack();
  EXPECT_TRUE(d.Write("zzz\n"));  // the end of the lost line
  EXPECT_TRUE(d.Write("next\n"));
  d.Finish();
  EXPECT_EQ(Content(), "next\n");
  EXPECT_EQ(d.Missed(), 1u);
}

TEST_F(DestinationTest, SharedFileKeepsALineBegunByAnEarlierWrite) {
  // Another writer may have put a line behind the first piece: the rest of the line is owed.
  Destination d(fd_, path_, Destination::Kind::kShared);
  LimitFileSize(100);
  EXPECT_TRUE(d.Write(std::string(60, 'x')));
  EXPECT_FALSE(d.Write(std::string(60, 'y') + "\n"));
  EXPECT_EQ(Content(), std::string(60, 'x') + std::string(40, 'y'));
  SpaceComesBack();
  EXPECT_TRUE(d.Write("next\n"));
  d.Finish();
  EXPECT_EQ(Content(), std::string(60, 'x') + std::string(60, 'y') + "\nnext\n");
  EXPECT_EQ(d.Missed(), 0u);
  // A line begun by the failing write itself is still cut back.
  LimitFileSize(Content().size() + 10);
  EXPECT_FALSE(d.Write("0123456789abcdef\n"));
  EXPECT_EQ(Content(), std::string(60, 'x') + std::string(60, 'y') + "\nnext\n");
}

TEST_F(DestinationTest, CutLineThatCannotBeUndoneIsCompletedFirst) {
  // Someone else's bytes lie behind ours, so the file is not cut: the rest of the line is owed.
  ASSERT_EQ(::ftruncate(fd_, 1000), 0);
  Destination d(fd_, path_, Destination::Kind::kOurs);
  LimitFileSize(100);
  const std::string a = std::string(90, 'a') + "\n", b = std::string(20, 'b') + "\n";
  EXPECT_TRUE(d.Write(a));
  EXPECT_FALSE(d.Write(b));    // 9 bytes of b land
  EXPECT_FALSE(d.Write("c\n"));  // still owing b: c is lost
  SpaceComesBack();
  EXPECT_TRUE(d.Write("d\n"));
  d.Finish();
  EXPECT_EQ(Content().substr(0, a.size() + b.size() + 2), a + b + "d\n");
  EXPECT_EQ(d.Missed(), 1u);
}

TEST_F(DestinationTest, LineOwedAtTheEndCountsAsMissed) {
  ASSERT_EQ(::ftruncate(fd_, 1000), 0);
  Destination d(fd_, path_, Destination::Kind::kOurs);
  LimitFileSize(100);
  EXPECT_FALSE(d.Write(std::string(120, 'a') + "\n"));
  d.Finish();
  EXPECT_EQ(d.Missed(), 1u);
}

TEST_F(DestinationTest, ReaderThatWentAway) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Destination d(fds[1], "standard output");
  EXPECT_TRUE(d.Write("one\nfi"));
  ::close(fds[0]);
  auto failed = d.Write("ve\nsix\nsev");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "write standard output: broken pipe");
  EXPECT_FALSE(d.Write("en\neight\n"));
  d.Finish();
  EXPECT_EQ(d.Missed(), 4u);  // five, six, seven, eight
  EXPECT_EQ(Log(), (std::vector<std::string>{"Unable to write to standard output: broken pipe",
                                             "Lines missed by standard output: 4"}));
  ::close(fds[1]);
}

TEST_F(DestinationTest, NoReportWithoutAFailure) {
  Destination d(fd_, path_, Destination::Kind::kOurs);
  EXPECT_TRUE(d.Write("one\n"));
  d.Finish();
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(DestinationTest, CombinedWriterGivesTheFileWhatTheOwnStreamCannotTake) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  CombinedWriter w(Destination(fds[1], "standard output"), Destination(fd_, path_, Destination::Kind::kOurs));
  EXPECT_FALSE(w.Write("one\ntwo\n"));
  EXPECT_FALSE(w.Write("three\n"));
  EXPECT_EQ(Content(), "one\ntwo\nthree\n");
  EXPECT_EQ(w.Stream().Missed(), 3u);
  EXPECT_FALSE(w.File().Failed());
  ::close(fds[1]);
}

}  // namespace
}  // namespace vmq::timestamper
