/*
 * Checks the shape of a log line through FormatLogLine, which returns the text unwritten; the
 * patterns match digits, as the time varies.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace vmq::util {
namespace {

TEST(LogLine, DatePrefixAndNewline) {
  const std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)");
  EXPECT_TRUE(std::regex_match(FormatLogLine("hello"), form));
  EXPECT_TRUE(std::regex_match(FormatLogLine("hello\n"), form)) << "no second line feed";
  SetLogPrefix("[tool]:");
  const std::string line = FormatLogLine("x");
  // The prefix is process-wide, so it is emptied before the check.
  SetLogPrefix("");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[tool\]:\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} x\n)"))) << line;
}

}  // namespace
}  // namespace vmq::util
