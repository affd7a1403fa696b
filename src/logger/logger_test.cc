#include "logger/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vmq::logger {
namespace {

// A logger as hosts write them: Line alone.
struct LinesOnly final : Logger {
  std::vector<std::string> lines;
  void Line(std::string_view message) override { lines.emplace_back(message); }
};

// A logger that routes by severity.
struct BySeverity final : Logger {
  std::vector<std::pair<Severity, std::string>> got;
  void Log(Severity severity, std::string_view message) override { got.emplace_back(severity, message); }
  void Line(std::string_view message) override { Log(Severity::Info, message); }
};

TEST(LoggerTest, ASeverityIsWrittenAsTheLineItAlwaysWas) {
  LinesOnly log;
  log.Logf("Using %s directory: %s", "data", "/d");
  log.Warnf("skipping invalid CORS.AllowOrigin %q", "x");
  log.Errorf("Failed to generate config file: %s", "open /x: no such file or directory");
  log.Line("100% plain");
  log.Log(Severity::Warning, "");
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Using data directory: /d",
                           "Warning: skipping invalid CORS.AllowOrigin \"x\"",
                           "Failed to generate config file: open /x: no such file or directory",
                           "100% plain",
                           "Warning: ",
                       }));

  BySeverity routed;
  routed.Logf("a %d", 1);
  routed.Warnf("b");
  routed.Errorf("c");
  EXPECT_EQ(routed.got, (std::vector<std::pair<Severity, std::string>>{
                            {Severity::Info, "a 1"}, {Severity::Warning, "b"}, {Severity::Error, "c"}}));
  EXPECT_EQ(LineText(Severity::Warning, "w"), "Warning: w");
  EXPECT_EQ(LineText(Severity::Error, "e"), "e");
  EXPECT_EQ(LineText(Severity::Info, "i"), "i");
}

}  // namespace
}  // namespace vmq::logger
