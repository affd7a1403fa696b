/*
 * Checks the exact bytes of the job report: key order, number format, string escapes, and the
 * error for a CPU value that JSON has no form for. The escaper is also called directly, so its
 * cases need no surrounding object.
 */
#include "api/job_metrics/job_metrics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vmq::job_metrics {
namespace {

// 0.1 + 0.2 must print as 0.30000000000000004, the shortest text that reads back to the same
// double, while 200 gets no decimal point. The largest int64 must keep all its digits, which a
// detour through double would lose.
TEST(JobMetricsUpdateRequestTest, JsonKeepsKeyOrderAndShortestNumbers) {
  // Plain fields rather than a JobMetricsUpdateRequest per case: GCC 12 at -O2 warns falsely
  // (maybe-uninitialized) about the strings of an aggregate array.
  struct Case {
    double cpu;
    int64_t mem;
    const char* secret;
    const char* want;
  } cases[] = {
      {0, 0, "", R"({"cpu":0,"mem":0,"secret":""})"},
      {12.5, 4096, "s3cret", R"({"cpu":12.5,"mem":4096,"secret":"s3cret"})"},
      {199.99999999999997, 9223372036854775807, "a",
       R"({"cpu":199.99999999999997,"mem":9223372036854775807,"secret":"a"})"},
      {0.1 + 0.2, -1, "x", R"({"cpu":0.30000000000000004,"mem":-1,"secret":"x"})"},
      {200, 1, "x", R"({"cpu":200,"mem":1,"secret":"x"})"},
      {1e-7, 1, "x", R"({"cpu":1e-7,"mem":1,"secret":"x"})"},
  };
  for (const auto& c : cases) {
    const JobMetricsUpdateRequest in{c.cpu, c.mem, c.secret};
    auto got = in.Json();
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JobMetricsUpdateRequestTest, SecretIsEscapedAsJsonString) {
  struct Case {
    // A std::string with an explicit length, because one case starts with a NUL byte that would
    // end a C string.
    std::string secret;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Not UTF-8: a lone continuation byte, a truncated sequence, an encoded surrogate.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // The encoded surrogate ED A0 80 gives three replacements: A0 exceeds the limit of 9F after ED,
  // and then A0 and 80 each fail as a first byte.
  for (const auto& c : cases) {
    std::string got;
    AppendJsonString(got, c.secret);
    EXPECT_EQ(got, c.want) << c.want;
  }
}

TEST(JobMetricsUpdateRequestTest, NonFiniteCpuIsAnError) {
  JobMetricsUpdateRequest r{std::numeric_limits<double>::quiet_NaN(), 0, "x"};
  ASSERT_FALSE(r.Json().has_value());
  EXPECT_EQ(r.Json().error().Message(), "json: unsupported value: NaN");
  r.CPU = std::numeric_limits<double>::infinity();
  ASSERT_FALSE(r.Json().has_value());
  EXPECT_EQ(r.Json().error().Message(), "json: unsupported value: +Inf");
}

}  // namespace
}  // namespace vmq::job_metrics
