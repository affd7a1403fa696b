/*
 * Runs linescanner and outputter on real pipes, with a writer that collects text in memory and can
 * be made to stall. The fixture starts both threads before each test body and joins them
 * afterwards, so a test only writes input, closes it or closes stop, and waits for done before it
 * judges the text. The last test calls linescanner directly to see how it handles a failing read.
 */
#include "timestamper/pipeline.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "timestamper/stamp.h"
#include "util/fd.h"
#include "util/log.h"

namespace vmq::timestamper {
namespace {

using namespace std::chrono_literals;

// Collects what the outputter writes; Hold makes writes wait until Release.
class CollectingWriter : public Writer {
 public:
  util::Status Write(std::string_view data) override {
    std::unique_lock lock(mu_);
    // While held, this blocks the outputter inside Write, as a stalled destination would.
    cv_.wait(lock, [&] { return !held_; });
    text_.append(data);
    return {};
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Returns a copy made under the lock, so a test can poll while the outputter is still writing.
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::string text_;
};

// A failed ASSERT leaves only this helper; the calling test is marked as failed but continues.
void WriteAll(int fd, std::string_view data) { ASSERT_EQ(util::WriteFull(fd, data), 0); }

// One stream's scanner and outputter on a real pipe.
struct PipelineFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    scanner = std::thread([this] { linescanner("output", fds[0], lines); });
    writerTask = std::thread([this] { outputter(writer, lines, stop, done); });
  }
  void TearDown() override {
    // Order matters: closing the write end lets the scanner reach the end of input, and Release
    // frees an outputter stuck in Write. Either join could hang without them.
    if (fds[1] >= 0) ::close(fds[1]);
    stop.Close();
    writer.Release();
    scanner.join();
    writerTask.join();
    ::close(fds[0]);
  }
  void CloseInput() {
    ::close(fds[1]);
    // Marks the end as closed, so TearDown does not close that number a second time.
    fds[1] = -1;
  }

  int fds[2] = {-1, -1};
  CollectingWriter writer;
  Signal stop, done;
  LineQueue lines;
  std::thread scanner, writerTask;
};

TEST_F(PipelineFixture, StampsLinesWithTheTimeTheyWereRead) {
  const timespec before = Now();
  WriteAll(fds[1], "first\n");
  // The rest is written only once the first line has been read, however busy the machine.
  for (int k = 0; k < 1000 && writer.Text().find(" first\n") == std::string::npos; ++k) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(1ms);
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  WriteAll(fds[1], std::string("\n\0\xff\r\nlast", 9));
  CloseInput();
  done.Wait();
  const timespec after = Now();

  const std::string text = writer.Text();
  const std::regex line(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{9}) ([^\n]*)\n)");
  std::vector<std::string> texts;
  std::vector<std::string> stamps;
  size_t consumed = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    // Each match must begin where the one before it ended, so no stray bytes can hide between
    // lines.
    EXPECT_EQ(static_cast<size_t>(it->position()), consumed);
    consumed += it->length();
    stamps.push_back((*it)[1]);
    texts.push_back((*it)[2]);
  }
  EXPECT_EQ(consumed, text.size());
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "", std::string("\0\xff", 2), "last"}));
  // Stamps are local times inside the run's window and never go back.
  const std::string low = Stamp(before), high = Stamp(after);
  for (size_t k = 0; k < stamps.size(); ++k) {
    // The stamp's fields have fixed widths and run from year to nanosecond, so comparing strings
    // compares times.
    EXPECT_LE(low, stamps[k]);
    EXPECT_LE(stamps[k], high);
    if (k > 0) {
      EXPECT_LE(stamps[k - 1], stamps[k]);
    }
  }
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_LT(stamps[0], stamps[1]);  // read one after the other
}

TEST_F(PipelineFixture, EmptyInputWritesNothing) {
  CloseInput();
  done.Wait();
  EXPECT_EQ(writer.Text(), "");
}

TEST_F(PipelineFixture, StopEndsAStreamThatStaysOpenAfterTheGracePeriod) {
  WriteAll(fds[1], "before\n");
  std::this_thread::sleep_for(50ms);
  const auto stopped = std::chrono::steady_clock::now();
  stop.Close();
  WriteAll(fds[1], "during\n");
  done.Wait();
  const auto elapsed = std::chrono::steady_clock::now() - stopped;
  // The outputter sets its deadline when it notices stop, hence a window from slightly under the
  // grace period to 2 seconds over it.
  EXPECT_GE(elapsed, kGracePeriod - 10ms);
  EXPECT_LT(elapsed, kGracePeriod + 2s);
  // No outputter is left to take this, but the queue has room for one batch, so the scanner still
  // gets to the end of input and can be joined.
  WriteAll(fds[1], "after\n");
  CloseInput();
  std::this_thread::sleep_for(50ms);
  const std::string text = writer.Text();
  EXPECT_NE(text.find(" before\n"), std::string::npos);
  EXPECT_NE(text.find(" during\n"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST_F(PipelineFixture, StalledWriterStopsTheReadingAfterABoundedAmount) {
  writer.Hold();
  std::atomic<size_t> written{0};
  // With its line end each chunk is 64 KiB, so 256 of them make 16 MiB.
  const std::string chunk(64 * 1024 - 1, 'x');
  std::thread producer([&] {
    for (int k = 0; k < 256; ++k) {  // 16 MiB in all
      if (util::WriteFull(fds[1], chunk + "\n") != 0) return;
      written += chunk.size() + 1;
    }
  });
  std::this_thread::sleep_for(500ms);
  // With the writer held, one batch is stuck in Write, one waits in the queue and one is in the
  // scanner's hands. Each comes from a single read of at most 128 KiB, so with the pipe's own
  // content the total stays far below 4 MiB.
  EXPECT_LT(written.load(), size_t{4} << 20);
  writer.Release();
  producer.join();
  CloseInput();
  done.Wait();
  const std::string text = writer.Text();
  // Nothing was lost in the stall, and each 64 KiB line got one stamp although it was cut into
  // many pieces.
  EXPECT_EQ(text.size(), 256 * (kStampSize + 1 + chunk.size() + 1));
}

TEST(Linescanner, LogsReadErrorsAndClosesTheQueue) {
  int logPipe[2];
  ASSERT_EQ(::pipe2(logPipe, O_CLOEXEC), 0);
  util::SetLogFd(logPipe[1]);
  // A directory can be opened for reading, but read on it fails, which gives a real read error.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  LineQueue lines;
  Signal stop, done;
  // Can run on the test's own thread: no bytes were read, so the batch is empty and Send returns
  // without waiting for a taker.
  linescanner("error", dir, lines);
  util::SetLogFd(2);
  ::close(dir);
  ::close(logPipe[1]);
  std::string log(4096, '\0');
  // The write end is already closed, so this read returns even if nothing was logged.
  log.resize(static_cast<size_t>(::read(logPipe[0], log.data(), log.size())));
  ::close(logPipe[0]);
  EXPECT_TRUE(log.ends_with(" Error reading from error: read: is a directory\n")) << log;
  std::string batch;
  // The first Take reports the end, so the error put no batch in the queue.
  EXPECT_EQ(lines.Take(batch, stop, false, std::nullopt), LineQueue::Event::kClosed);
  stop.Close();
}

}  // namespace
}  // namespace vmq::timestamper
