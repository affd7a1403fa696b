// runstamp and streamstamp as the hosting server runs them: real processes, pipes and files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "timestamper/stamp.h"

extern char** environ;

namespace vmq::timestamper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RunOptions {
  bool fd3 = true;             // descriptor 3 open on a pipe that the test reads
  std::string stdinText;       // the tool's standard input
  std::string holdStdoutUntil; // stdout is not read until stderr holds this text
};

struct RunResult {
  int status = -1;  // exit code, or 128 + signal
  pid_t pid = -1;
  std::string out, err, fd3;
  std::chrono::duration<double> elapsed{};
  bool sawHoldText = false;  // stderr showed holdStdoutUntil while stdout was not being read
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

RunResult RunTool(const std::string& tool, const std::vector<std::string>& args, const RunOptions& opt = {}) {
  RunResult r;
  int in[2], out[2], err[2], three[2];
  for (int* p : {in, out, err, three}) EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_adddup2(&fa, three[1], 3);
  if (!opt.fd3) posix_spawn_file_actions_addclose(&fa, 3);
  const std::string path = std::string(VMQ_BIN_DIR) + "/" + tool;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(posix_spawn(&r.pid, path.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  for (int fd : {in[0], out[1], err[1], three[1]}) ::close(fd);

  std::mutex mu;
  std::condition_variable cv;
  std::string errSoFar;
  std::thread feeder([&] {
    size_t off = 0;
    while (off < opt.stdinText.size()) {
      const ssize_t n = ::write(in[1], opt.stdinText.data() + off, opt.stdinText.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::thread errReader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) {
      std::lock_guard lock(mu);
      errSoFar.append(buf, static_cast<size_t>(n));
      cv.notify_all();
    }
  });
  std::thread outReader([&] {
    if (!opt.holdStdoutUntil.empty()) {
      std::unique_lock lock(mu);
      r.sawHoldText = cv.wait_for(lock, 20s, [&] { return errSoFar.find(opt.holdStdoutUntil) != std::string::npos; });
    }
    r.out = ReadAll(out[0]);
  });
  std::thread fd3Reader([&] { r.fd3 = ReadAll(three[0]); });
  int status = 0;
  while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.elapsed = std::chrono::steady_clock::now() - start;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto* t : {&feeder, &errReader, &outReader, &fd3Reader}) t->join();
  r.err = errSoFar;
  for (int fd : {out[0], err[0], three[0]}) ::close(fd);
  return r;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int64_t BigEndian(std::string_view b) {
  uint64_t v = 0;
  for (unsigned char c : b.substr(0, 8)) v = v << 8 | c;
  return static_cast<int64_t>(v);
}

// Texts of the stamped lines of s; fails unless s is made of stamped lines only.
std::vector<std::string> LineTexts(const std::string& s) {
  static const std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{9} )");
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t nl = s.find('\n', pos);
    EXPECT_NE(nl, std::string::npos) << "unterminated line";
    if (nl == std::string::npos) break;
    const std::string l = s.substr(pos, nl - pos);
    EXPECT_TRUE(std::regex_search(l.substr(0, kStampSize + 1), line)) << l.substr(0, 60);
    texts.push_back(l.size() > kStampSize ? l.substr(kStampSize + 1) : "");
    pos = nl + 1;
  }
  return texts;
}

// Log lines are "YYYY/MM/DD HH:MM:SS message".
std::string LogMessage(const std::string& err) {
  static const std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  std::smatch m;
  return std::regex_match(err, m, line) ? m[1].str() : "unexpected log: " + err;
}

class ProgramsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("stamp_test_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  bool IsRunstamp() const { return std::string(GetParam()) == "runstamp"; }
  RunResult Run(const std::vector<std::string>& program, const RunOptions& opt = {}) {
    std::vector<std::string> args{dir_.string()};
    args.insert(args.end(), program.begin(), program.end());
    return RunTool(GetParam(), args, opt);
  }
  std::string Stdout() { return ReadFile(dir_ / "job.stdout"); }
  std::string Stderr() { return ReadFile(dir_ / "job.stderr"); }

  fs::path dir_;
};

TEST_P(ProgramsTest, ExitStatusAndOutputOfTheProgram) {
  const timespec before = Now();
  auto r = Run({"sh", "-c", "printf x; exit 3"});
  const timespec after = Now();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LineTexts(r.out), std::vector<std::string>{"x"});
  EXPECT_EQ(Stdout(), r.out);
  EXPECT_EQ(Stderr(), "");
  EXPECT_LE(Stamp(before), r.out.substr(0, kStampSize));
  EXPECT_LE(r.out.substr(0, kStampSize), Stamp(after));

  EXPECT_EQ(Run({"sh", "-c", "kill -TERM $$"}).status, 143);
  EXPECT_EQ(Run({"sh", "-c", "kill -KILL $$"}).status, 137);
  EXPECT_EQ(Run({"true"}).status, 0);
}

TEST_P(ProgramsTest, StreamsStaySeparateEndToEnd) {
  auto r = Run({"sh", "-c", "echo to-out; echo to-err >&2; printf '\\n\\na\\000b\\377\\376\\r\\n'"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LineTexts(r.out), (std::vector<std::string>{"to-out", "", "", std::string("a\0b\xff\xfe", 5)}));
  EXPECT_EQ(LineTexts(r.err), std::vector<std::string>{"to-err"});
  EXPECT_EQ(Stdout(), r.out);
  EXPECT_EQ(Stderr(), r.err);
}

TEST_P(ProgramsTest, LongLinesKeepOneStamp) {
  const std::string line(3 * 4096 + 100, 'L');
  auto r = Run({"sh", "-c", "printf '%s\\n' \"$0\"; printf '%s' \"$0\" >&2", line});
  EXPECT_EQ(LineTexts(r.out), std::vector<std::string>{line});
  EXPECT_EQ(LineTexts(r.err), std::vector<std::string>{line});
  EXPECT_EQ(Stdout(), r.out);
  EXPECT_EQ(Stderr(), r.err);
}

TEST_P(ProgramsTest, FilesAreEmptiedAndCreatedWithMode0666BeforeTheUmask) {
  { std::ofstream(dir_ / "job.stdout") << "old content\n"; }
  const mode_t saved = ::umask(0);
  auto r = Run({"echo", "new"});
  ::umask(027);
  auto r2 = RunTool(GetParam(), {(dir_ / "sub").string(), "true"});
  fs::create_directory(dir_ / "sub2");
  RunTool(GetParam(), {(dir_ / "sub2").string(), "true"});
  ::umask(saved);
  EXPECT_EQ(LineTexts(Stdout()), std::vector<std::string>{"new"});
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "job.stderr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_EQ(::stat((dir_ / "sub2" / "job.stdout").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A missing output directory.
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(LogMessage(r2.err), "Error: Unable to create stdout file: open " + (dir_ / "sub").string() +
                                    "/job.stdout: no such file or directory");
  EXPECT_EQ(r2.fd3.size(), IsRunstamp() ? 8u : 0u);
}

TEST_P(ProgramsTest, StandardErrorFileCannotBeCreated) {
  fs::create_directory(dir_ / "job.stderr");
  auto r = RunTool(GetParam(), {dir_.string() + "//./", "touch", (dir_ / "ran").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err),
            "Error: Unable to create stderr file: open " + (dir_ / "job.stderr").string() + ": is a directory");
  EXPECT_EQ(Stdout(), "");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_EQ(r.fd3.size(), IsRunstamp() ? 8u : 0u);
}

TEST_P(ProgramsTest, MissingProgram) {
  auto r = Run({"no-such-program-here"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err),
            "Error: Unable to run no-such-program-here: exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_TRUE(fs::exists(dir_ / "job.stdout"));
  EXPECT_TRUE(fs::exists(dir_ / "job.stderr"));
  EXPECT_EQ(Stdout() + Stderr(), "");
  if (IsRunstamp()) {
    ASSERT_EQ(r.fd3.size(), 8u);
    EXPECT_EQ(BigEndian(r.fd3), r.pid);
  }
}

TEST_P(ProgramsTest, InsufficientArguments) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"dir"}}) {
    auto r = RunTool(GetParam(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LogMessage(r.err), std::string("Insufficient arguments. ") + VMQ_BIN_DIR + "/" + GetParam() +
                                     " <outdir> <program> <program-args>");
    EXPECT_EQ(r.fd3, "");
  }
}

TEST_P(ProgramsTest, ProgramGetsCleanSignalsAndNoDescriptor3) {
  // Ignored and blocked signals of the caller do not reach the program.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  struct sigaction ign{}, oldInt{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &oldInt);
  auto r = Run({"sh", "-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; echo x >&3"}, RunOptions{.fd3 = true, .stdinText = "", .holdStdoutUntil = ""});
  sigaction(SIGINT, &oldInt, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(LineTexts(r.out), (std::vector<std::string>{"SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));
  EXPECT_NE(r.status, 0);  // descriptor 3 is not open in the program
  EXPECT_EQ(LineTexts(r.err).size(), 1u);
  EXPECT_EQ(r.fd3.size(), IsRunstamp() ? 16u : 0u);
}

TEST_P(ProgramsTest, BackgroundProcessHoldingThePipe) {
  auto r = Run({"sh", "-c", "(while :; do echo bg; sleep 0.05; done) & echo fg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(r.elapsed, 0.9s);
  EXPECT_LT(r.elapsed, 10s);
  const auto texts = LineTexts(Stdout());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "fg"), texts.end());
  EXPECT_EQ(Stdout(), r.out);
  const auto size = fs::file_size(dir_ / "job.stdout");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fs::file_size(dir_ / "job.stdout"), size);
}

TEST_P(ProgramsTest, StalledStandardOutputDoesNotStopStandardError) {
  // The program floods standard output, which nobody reads until standard error has shown the
  // marker that the program writes after the flood has started.
  auto r = Run({"sh", "-c", "yes 0123456789012345678901234567890123456789 | head -n 100000 & sleep 0.3; echo marker >&2; wait"},
               RunOptions{.fd3 = true, .stdinText = "", .holdStdoutUntil = " marker\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.sawHoldText);
  EXPECT_EQ(LineTexts(r.err), std::vector<std::string>{"marker"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100000);
  EXPECT_EQ(Stdout(), r.out);
}

TEST_P(ProgramsTest, BulkOutputIsRecordedExactly) {
  // Lines of many lengths, some longer than a piece, some with "\r\n".
  std::string input;
  size_t lines = 0;
  for (size_t k = 0; input.size() < (8u << 20); ++k, ++lines) {
    input.append((k * 7919) % 9000, static_cast<char>('a' + k % 26));
    input += (k % 5 == 0) ? "\r\n" : "\n";
  }
  auto r = Run({"cat"}, RunOptions{.fd3 = true, .stdinText = input, .holdStdoutUntil = ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), lines);
  EXPECT_TRUE(Stdout() == r.out);
}

INSTANTIATE_TEST_SUITE_P(Timestampers, ProgramsTest, ::testing::Values("runstamp", "streamstamp"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Runstamp, ReportsBothProcessIdsOnDescriptor3) {
  const auto dir = fs::temp_directory_path() / ("runstamp_ids_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto r = RunTool("runstamp", {dir.string(), "sh", "-c", "echo $$"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.fd3.size(), 16u);
  EXPECT_EQ(BigEndian(r.fd3), r.pid);
  const auto texts = LineTexts(r.out);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(BigEndian(r.fd3.substr(8)), std::stoll(texts[0]));
  fs::remove_all(dir);
}

TEST(Runstamp, Descriptor3Closed) {
  const auto dir = fs::temp_directory_path() / ("runstamp_nofd3_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto r = RunTool("runstamp", {dir.string(), "touch", (dir / "ran").string()}, RunOptions{.fd3 = false, .stdinText = "", .holdStdoutUntil = ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err), "Error: Unable to write our PID to caller: write /proc/self/fd/3: bad file descriptor");
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);

  const auto dir2 = fs::temp_directory_path() / ("streamstamp_nofd3_" + std::to_string(::getpid()));
  fs::create_directories(dir2);
  auto s = RunTool("streamstamp", {dir2.string(), "echo", "fine"}, RunOptions{.fd3 = false, .stdinText = "", .holdStdoutUntil = ""});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(LineTexts(s.out), std::vector<std::string>{"fine"});
  fs::remove_all(dir2);
}

}  // namespace
}  // namespace vmq::timestamper
