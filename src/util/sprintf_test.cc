/*
 * Pins the exact text of the formatting functions, so a change in digits, spacing or escapes shows
 * up as a failed comparison. The cases go from single converters (durations, quoted text, floats)
 * to whole Sprintf calls, where FormatValue picks a branch by argument type, and end with errors
 * built from such formats. Table tests use EXPECT_EQ, so one bad row does not hide the rows after
 * it.
 */
#include "util/sprintf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "util/error.h"

namespace vmq::util {
namespace {

using namespace std::chrono_literals;

TEST(DurationString, StandardForms) {
  const struct {
    // The field's type turns each input into nanosecond ticks, so ToNanoseconds takes its 1:1
    // branch here. The INT64_MIN row matters because its magnitude, 9223372036854775808, does not
    // fit in a signed 64-bit integer.
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {7ns, "7ns"},
      {250us, "250µs"},
      {1500us, "1.5ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {45min, "45m0s"},
      {8h, "8h0m0s"},
      {72h, "72h0m0s"},
      {2h + 40min, "2h40m0s"},
      {1h + 250ms, "1h0m0.25s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds(1001), "1.001µs"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationString(c.in), c.want) << c.in.count();
}

TEST(Quote, Escapes) {
  const struct {
    // A std::string keeps an embedded NUL: the row built with length 5 holds n, u, l, NUL and x,
    // where a char pointer would end after the l.
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"héllo ✓", "\"héllo ✓\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a UTF-16 surrogate is not valid UTF-8
      // Only printable characters stay as they are; other blanks, controls, format characters,
      // private use and unassigned code points are escaped by their code point.
      {"a\u00a0b", R"("a\u00a0b")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"\u0085", R"("\u0085")"},
      {"\u200b\u2028\u2029\u3000", R"("\u200b\u2028\u2029\u3000")"},
      {"\ufeffbom", R"("\ufeffbom")"},
      {"\ue000\U000f0000\U000e0001\U0010ffff", R"("\ue000\U000f0000\U000e0001\U0010ffff")"},
      {"\u0378\uffff", R"("\u0378\uffff")"},
      {"\u00a1\u00ac\u00ae\u2027 e\u0301 \ufffd \U00010000\U0001f600\U000e0100",
       "\"\u00a1\u00ac\u00ae\u2027 e\u0301 \ufffd \U00010000\U0001f600\U000e0100\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(Sprintf, Verbs) {
  std::vector<std::string> list{"a", "b"};
  std::vector<std::string> withEmpty{"", "a"};
  std::vector<int> numbers{1, 2, 3};
  EXPECT_EQ(Sprintf("%s and %d", "text", 42), "text and 42");
  EXPECT_EQ(Sprintf("%v", list), "[a b]");
  // An empty element still gets its separator, so the blank after the bracket is the only trace of
  // it.
  EXPECT_EQ(Sprintf("%v", withEmpty), "[ a]");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{}), "[]");
  EXPECT_EQ(Sprintf("%q", list), R"(["a" "b"])");
  EXPECT_EQ(Sprintf("%v", numbers), "[1 2 3]");
  EXPECT_EQ(Sprintf("%v %v", true, false), "true false");
  EXPECT_EQ(Sprintf("%s", 90s), "1m30s");
  EXPECT_EQ(Sprintf("%v", 0.5), "0.5");
  EXPECT_EQ(Sprintf("%q", "x\ny"), R"("x\ny")");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%s", Error("inner")), "inner");
  // A verb without an argument leaves a marker in the text and does not read past the argument
  // list.
  EXPECT_EQ(Sprintf("%s %s", "one"), "one %!s(MISSING)");
  // The sign counts towards the width and zeros go after it: -5 in width 3 is "-05".
  EXPECT_EQ(Sprintf("%3d|%-3s|%03d", 7, "a", -5), "  7|a  |-05");
}

// Spans of any unit and paths are recognised without this header including theirs.
TEST(Sprintf, SpansPathsAndOptionals) {
  EXPECT_EQ(DurationString(std::chrono::minutes(90)), "1h30m0s");
  // A tick is 1000000000/3 ns, so 4 ticks give 4 * 1000000000 / 3 = 1333333333, truncated.
  // Dividing first would give 333333333 * 4 = 1333333332.
  EXPECT_EQ(DurationString(std::chrono::duration<int, std::ratio<1, 3>>(4)), "1.333333333s");
  EXPECT_EQ(DurationString(std::chrono::duration<double>(1.5)), "1.5s");
  EXPECT_EQ(DurationString(std::chrono::hours(-2562047)), "-2562047h0m0s");
  EXPECT_EQ(Sprintf("%v|%q|%s", 1500us, 2min, std::chrono::duration<double, std::milli>(0.25)), R"(1.5ms|"2m0s"|250µs)");
  const std::filesystem::path p = "/srv/example site/a\"b";
  // A path is itself iterable, so FormatValue must test IsPath before it falls back to
  // FormatRange.
  EXPECT_EQ(Sprintf("%s %q", p, p), R"(/srv/example site/a"b "/srv/example site/a\"b")");
  EXPECT_EQ(Sprintf("%v %v", std::optional<int>(3), std::optional<int>()), "3 <nil>");
}

TEST(FloatStrings, ShortestForms) {
  const struct {
    double in;
    const char* json;
    const char* value;
  } cases[] = {
      {0, "0", "0"},
      {12.5, "12.5", "12.5"},
      {200.03, "200.03", "200.03"},
      {1e21, "1e+21", "1e+21"},
      {1e20, "100000000000000000000", "1e+20"},
      {1e-7, "1e-7", "1e-07"},
      {0.000001, "0.000001", "1e-06"},
      {-3.25, "-3.25", "-3.25"},
      {123456, "123456", "123456"},
      {1234567, "1234567", "1.234567e+06"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonFloatString(c.in), c.json) << c.in;
    EXPECT_EQ(FloatString(c.in), c.value) << c.in;
  }
}

TEST(Errors, WrapWithContext) {
  Result<int> r = Fail("Unable to open %q: %s", "/x", Error("boom"));
  // Fatal on purpose: error() may be read only when the result holds one.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), R"(Unable to open "/x": boom)");
  EXPECT_EQ(SysError("open /x", ENOENT).Message(), "open /x: no such file or directory");
}

}  // namespace
}  // namespace vmq::util
