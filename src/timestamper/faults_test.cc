// runstamp and streamstamp when their destinations fail: a full file system, a reader of the own
// stream that goes away, standard descriptors closed at start, an empty output folder.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test/temp_dir.h"
#include "timestamper/testing.h"

namespace vmq::timestamper {
namespace {

namespace fs = std::filesystem;

// A 1 MiB tmpfs, mounted for one test; the test is skipped where mounting is not allowed.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root";
    } else if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Path() const { return path_; }

 private:
  test::TempDir dir_{"stamp-small"};  // the mount point, removed once unmounted
  std::string path_ = dir_.path(), why_;
  bool mounted_ = false;
};

#define REQUIRE_SMALL_FILE_SYSTEM(small) \
  if (!(small).Mounted()) GTEST_SKIP() << (small).Why()

// Numbers of the stamped lines of s, which must all be whole and strictly increasing.
std::vector<long> IncreasingNumbers(const std::string& s) {
  std::vector<long> numbers;
  for (const auto& text : LineTexts(s)) {
    numbers.push_back(std::stol(text));
    if (numbers.size() > 1) {
      EXPECT_LT(numbers[numbers.size() - 2], numbers.back());
    }
  }
  return numbers;
}

std::vector<long> Range(long from, long to) {
  std::vector<long> r;
  for (long k = from; k <= to; ++k) r.push_back(k);
  return r;
}

std::string SeqText(long from, long to) {
  std::string s;
  for (long k = from; k <= to; ++k) s += std::to_string(k) + "\n";
  return s;
}

// The log lines of the tool's standard error (its stamped lines left out).
std::vector<std::string> LogOf(const std::string& err) {
  std::vector<std::string> log;
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);) {
    if (!IsStamped(l)) log.push_back(LogMessage(l + "\n"));
  }
  return log;
}

// The number in the "Lines missed by NAME: N" message for name, or -1.
long MissedBy(const std::vector<std::string>& log, const std::string& name) {
  const std::string prefix = "Lines missed by " + name + ": ";
  for (const auto& m : log) {
    if (m.starts_with(prefix)) return std::stol(m.substr(prefix.size()));
  }
  return -1;
}

class FaultsTest : public ::testing::TestWithParam<const char*> {
 protected:
  bool IsRunstamp() const { return std::string(GetParam()) == "runstamp"; }
  std::string Tool() const { return test::BuiltProgram(GetParam()); }
  // A file outside the small file system that the test creates to let a job go on.
  std::string Go() const { return (dir_ / "go").string(); }
  // A shell loop that waits up to a minute for condition.
  static std::string WaitFor(const std::string& condition) {
    return "n=0; until " + condition + " || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done";
  }

  test::TempDir tmp_{"stamp-faults"};
  fs::path dir_ = tmp_.path();
};

TEST_P(FaultsTest, FullFileSystemCostsTheOtherDestinationsNothing) {
  SmallFileSystem small;
  REQUIRE_SMALL_FILE_SYSTEM(small);
  const std::string out = small.Path() + "/job.stdout", err = small.Path() + "/job.stderr";
  // The job ends only once its last line has come out, so that the grace period after its end
  // cuts nothing short however slow the machine.
  auto r = RunTool(GetParam(), {small.Path(), "sh", "-c", "cat; echo done >&2; " + WaitFor("[ -e " + Go() + " ]")},
                   RunOptions{.stdinText = SeqText(1, 200000), .watchStdout = [&](const std::string& text) {
                                if (text.ends_with(" 200000\n")) std::ofstream{Go()};
                              }});
  EXPECT_EQ(r.status, 0);
  // The own streams have every line.
  EXPECT_EQ(IncreasingNumbers(r.out), Range(1, 200000));
  const auto log = LogOf(r.err);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') - static_cast<long>(log.size()), 1) << r.err;
  EXPECT_NE(r.err.find(" done\n"), std::string::npos) << r.err;

  // job.stdout holds whole lines only, and the report counts the others.
  const std::string stored = ReadFile(out);
  EXPECT_GT(stored.size(), 900000u);
  const auto numbers = IncreasingNumbers(stored);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Unable to write to " + out + ": no space left on device"), 1) << r.err;
  EXPECT_EQ(MissedBy(log, out), 200000 - static_cast<long>(numbers.size())) << r.err;
  // job.stderr got its line, or the failure is reported for it too.
  const std::string storedErr = ReadFile(err);
  if (storedErr.empty()) {
    EXPECT_EQ(std::count(log.begin(), log.end(), "Unable to write to " + err + ": no space left on device"), 1);
    EXPECT_EQ(MissedBy(log, err), 1);
  } else {
    EXPECT_EQ(LineTexts(storedErr), std::vector<std::string>{"done"});
  }
  EXPECT_EQ(MissedBy(log, "standard output"), -1);
  EXPECT_EQ(MissedBy(log, "standard error"), -1);
}

TEST_P(FaultsTest, LinesLandAgainWhenSpaceComesBack) {
  SmallFileSystem small;
  REQUIRE_SMALL_FILE_SYSTEM(small);
  // Leave 256 KiB: the first 10000 lines do not fit.
  const std::string filler = small.Path() + "/filler", out = small.Path() + "/job.stdout";
  { std::ofstream(filler) << std::string(768 * 1024, 'f'); }
  const std::string go = Go();
  const std::string script = "seq 1 10000; " + WaitFor("[ -e " + go + " ]") + "; seq 10001 15000; " +
                             WaitFor("grep -q ' 15000$' " + out);
  bool freed = false;
  const std::string failure = "Unable to write to " + out + ": no space left on device";
  auto r = RunTool(GetParam(), {small.Path(), "sh", "-c", script},
                   RunOptions{.watchStderr = [&](const std::string& err) {
                     if (freed || err.find(failure) == std::string::npos) return;
                     freed = true;
                     fs::remove(filler);
                     std::ofstream{go};
                   }});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(freed) << r.err;
  EXPECT_EQ(IncreasingNumbers(r.out), Range(1, 15000));
  const auto numbers = IncreasingNumbers(ReadFile(out));
  // Everything written after the space came back is there.
  const auto later = std::find(numbers.begin(), numbers.end(), 10001);
  ASSERT_NE(later, numbers.end());
  EXPECT_EQ(std::vector<long>(later, numbers.end()), Range(10001, 15000));
  const auto log = LogOf(r.err);
  EXPECT_EQ(std::count(log.begin(), log.end(), failure), 1) << r.err;
  EXPECT_EQ(MissedBy(log, out), 15000 - static_cast<long>(numbers.size()));
  EXPECT_GT(MissedBy(log, out), 0);
}

TEST_P(FaultsTest, OwnStreamThatFailsCostsTheFileNothing) {
  SmallFileSystem small;
  // A device that is always full needs no mount; a file on a small file system fails part way.
  std::vector<std::string> targets{"/dev/full"};
  if (small.Mounted()) targets.push_back(small.Path() + "/own.out");
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const std::string job = "seq 1 200000; " + WaitFor("grep -q ' 200000$' " + (dir_ / "job.stdout").string());
    auto r = RunTool("/bin/sh", {"-c", "\"$0\" \"$1\" sh -c \"$3\" > \"$2\"", Tool(), dir_.string(), target, job});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(IncreasingNumbers(ReadFile(dir_ / "job.stdout")), Range(1, 200000));
    long landed = 0;
    if (target != "/dev/full") {
      landed = static_cast<long>(IncreasingNumbers(ReadFile(target)).size());
      EXPECT_GT(landed, 0);
      fs::remove(target);
    }
    EXPECT_EQ(LogOf(r.err), (std::vector<std::string>{"Unable to write to standard output: no space left on device",
                                                      "Lines missed by standard output: " + std::to_string(200000 - landed)}));
  }
  if (!small.Mounted()) GTEST_SKIP() << "checked /dev/full only: " << small.Why();
}

TEST_P(FaultsTest, ReaderOfTheOwnStreamGoesAway) {
  // As the server's shell would run it: a real pipe whose reader ends after one line.
  auto r = RunTool("/bin/bash", {"-c", "\"$0\" \"$1\" seq 1 20000 3>/dev/null | head -1; exit ${PIPESTATUS[0]}",
                                 Tool(), dir_.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LineTexts(r.out), std::vector<std::string>{"1"});
  EXPECT_EQ(IncreasingNumbers(ReadFile(dir_ / "job.stdout")), Range(1, 20000));
  const auto log = LogOf(r.err);
  ASSERT_EQ(log.size(), 2u) << r.err;
  EXPECT_EQ(log[0], "Unable to write to standard output: broken pipe");
  const long missed = MissedBy(log, "standard output");
  EXPECT_GT(missed, 0) << log[1];
  EXPECT_LT(missed, 20000) << log[1];
}

TEST_P(FaultsTest, ClosedStandardDescriptorsAreNotTakenByTheFiles) {
  const std::vector<std::string> program{dir_.string(), "sh", "-c", "echo out; echo err >&2"};
  auto noOut = RunTool(GetParam(), program, RunOptions{.closeStdout = true});
  EXPECT_EQ(noOut.status, 0);
  EXPECT_EQ(LineTexts(ReadFile(dir_ / "job.stdout")), std::vector<std::string>{"out"});
  EXPECT_EQ(LineTexts(ReadFile(dir_ / "job.stderr")), std::vector<std::string>{"err"});
  EXPECT_EQ(LineTexts(noOut.err), std::vector<std::string>{"err"});
  EXPECT_EQ(noOut.fd3.size(), IsRunstamp() ? 16u : 0u);

  auto noErr = RunTool(GetParam(), program, RunOptions{.closeStderr = true});
  EXPECT_EQ(noErr.status, 0);
  EXPECT_EQ(LineTexts(ReadFile(dir_ / "job.stdout")), std::vector<std::string>{"out"});
  EXPECT_EQ(LineTexts(ReadFile(dir_ / "job.stderr")), std::vector<std::string>{"err"});
  EXPECT_EQ(LineTexts(noErr.out), std::vector<std::string>{"out"});
}

TEST_P(FaultsTest, EmptyOutputDirectoryIsRefusedBeforeAnythingIsWritten) {
  const bool rootHadFiles = fs::exists("/job.stdout") || fs::exists("/job.stderr");
  auto r = RunTool(GetParam(), {"", "touch", (dir_ / "ran").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err), "Error: Unable to use the output directory: its name is empty");
  EXPECT_EQ(r.fd3, "");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  if (!rootHadFiles) {
    EXPECT_FALSE(fs::exists("/job.stdout"));
    EXPECT_FALSE(fs::exists("/job.stderr"));
  }
}

INSTANTIATE_TEST_SUITE_P(Timestampers, FaultsTest, ::testing::Values("runstamp", "streamstamp"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vmq::timestamper
