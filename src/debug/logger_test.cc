#include "debug/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>

#include "debug/log_json.h"

namespace vmq::debug {
namespace {

// Collects the debug output in a temporary file, with the given regions switched on.
class DebugOutput : public testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    SetDebugLogFd(fileno(file_));
  }
  void TearDown() override {
    // Redirecting comes before fclose, so the logger is not left holding the number of a closed
    // descriptor.
    SetDebugLogFd(STDOUT_FILENO);
    std::fclose(file_);
    InitLog({});
  }
  void Enable(std::initializer_list<ProductRegion> regions) {
    testing::internal::CaptureStderr();  // the announcements of InitLog
    InitLog(std::span<const ProductRegion>(regions.begin(), regions.size()));
    testing::internal::GetCapturedStderr();
  }
  std::string Output() {
    std::string out;
    char buf[4096];
    off_t at = 0;
    // pread takes its own offset and leaves the file position alone, so a test can call this
    // between log calls and get the whole text from the start again.
    for (ssize_t n; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }
  static std::string Stamp() { return R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"; }
  // Escapes the path for use inside a pattern: the dot of logger_test.cc becomes \. and no longer
  // matches any character.
  static std::string Site(int line) { return std::regex_replace(__FILE__, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ":" + std::to_string(line) + ": "; }

  std::FILE* file_ = nullptr;
};

struct CountsFormatting {
  // A pointer, because String is const and copies of the object must share one count.
  int* calls;
  std::string String() const {
    ++*calls;
    return "formatted";
  }
};

TEST_F(DebugOutput, DisabledRegionWritesAndFormatsNothing) {
  Enable({ProductRegion::Config});
  int calls = 0;
  const Logger mail = NewLogger(ProductRegion::MailSender);
  EXPECT_FALSE(mail.Enabled());
  mail.Logf("x %s", CountsFormatting{&calls});
  mail.Stack("x %s", CountsFormatting{&calls});
  mail.LogJson("x", std::map<std::string, int>{{"a", 1}});
  NewLogger(ProductRegion::Nothing).Logf("never");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Output(), "");
}

TEST_F(DebugOutput, LineCarriesStampCallSiteAndPreamble) {
  const Logger mail = NewLogger(ProductRegion::MailSender);  // made before InitLog, obeys it
  Enable({ProductRegion::MailSender});
  EXPECT_TRUE(mail.Enabled());
  // The second statement shares the line with the call, so __LINE__ equals the call site that the
  // logger records.
  mail.Logf("sent %d messages", 3); const int line = __LINE__;
  EXPECT_TRUE(std::regex_match(Output(), std::regex(Stamp() + Site(line) + R"(\(mail-sender\) sent 3 messages\n)")))
      << Output();
}

TEST_F(DebugOutput, PreamblesAndTrailingLineFeed) {
  Enable({ProductRegion::Config});
  const Logger config = NewLogger(ProductRegion::Config);
  EXPECT_EQ(config.Preamble(), "(config) ");
  EXPECT_EQ(NewLogger(ProductRegion::Nothing).Preamble(), "() ");
  const Logger sub = config.PreambleLogger("[reload] ");
  EXPECT_EQ(sub.Preamble(), "(config) [reload] ");
  EXPECT_EQ(sub.Region(), ProductRegion::Config);
  // The message brings its own line feed and the pattern allows exactly one, so the logger must
  // not add a second.
  sub.Logf("done\n"); const int line = __LINE__;
  EXPECT_TRUE(std::regex_match(Output(), std::regex(Stamp() + Site(line) + R"(\(config\) \[reload\] done\n)")))
      << Output();
}

TEST_F(DebugOutput, StackKeepsMessageVerbatimAndAppendsTraces) {
  Enable({ProductRegion::Config});
  NewLogger(ProductRegion::Config).Stack("at %s: 100%% busy", "load");
  const std::string out = Output();
  const std::string head = ": (config) at load: 100% busy\nthread ";
  EXPECT_NE(out.find(head), std::string::npos) << out;
  EXPECT_NE(out.find("testing::Test::Run"), std::string::npos) << out;
  // A percent sign that reaches the traces is not taken as a verb.
  NewLogger(ProductRegion::Config).Stack("%s", "50% of");
  EXPECT_NE(Output().find("(config) 50% of\nthread "), std::string::npos);
}

TEST_F(DebugOutput, LogJsonCompactOrError) {
  Enable({ProductRegion::Config});
  const Logger config = NewLogger(ProductRegion::Config);
  config.LogJson("settings", std::map<std::string, std::vector<int>>{{"ports", {80, 443}}});
  // 0xFF cannot occur in UTF-8, so serializing fails and the line carries the error text in place
  // of the value.
  config.LogJson("bad", std::string("\xff"));
  const std::string out = Output();
  EXPECT_NE(out.find(": (config) settings {\"ports\":[80,443]}\n"), std::string::npos) << out;
  EXPECT_NE(out.find(": (config) bad [error: [json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF]\n"),
            std::string::npos)
      << out;
}

// The dots come on top of the limit: 4 of ten digits gives 0123..., seven bytes. A limit of 2 cuts
// the two-byte character c3 a9 in half.
TEST(Trunc, CountsBytes) {
  struct Case {
    std::string_view in;
    size_t n;
    std::string_view want;
  } cases[] = {
      {"0123456789", 10, "0123456789"}, {"0123456789", 11, "0123456789"}, {"0123456789", 4, "0123..."},
      {"0123456789", 0, "..."},         {"", 0, ""},                       {"h\xc3\xa9llo", 2, "h\xc3..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Logger::Trunc(c.in, c.n), c.want) << c.in << " " << c.n;
}

}  // namespace
}  // namespace vmq::debug
