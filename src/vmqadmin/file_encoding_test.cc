/*
 * Runs both detectors over small texts built in memory and compares the findings field by field.
 * The first two tests are tables, with each case's name printed on failure; the last one goes past
 * the limit on reported marks. Expected messages are written out in full, so a change of wording
 * in the detectors has to be made here too.
 */
#include "vmqadmin/file_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vmq::vmqadmin {
namespace {

using namespace std::string_literals;

// UTF16 is ASCII text in UTF-16 of the byte order asked for.
std::string UTF16(std::string_view ascii, bool little) {
  std::string out;
  for (char c : ascii) {
    // The braces list the characters one by one, so the NUL becomes part of the string: 'a' gives
    // the bytes 61 00 in little-endian order and 00 61 in big-endian.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

TEST(FileEncodingTest, TellsUTF16FromUTF8) {
  const std::string text = "[Server]\nDataDir = /srv/quorbit\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // "" for none
    std::string suggestion;
  };
  // The cases without a mark sit around the thresholds. "two characters" is the shortest input
  // accepted, with 2 pairs, and "one character" has just 1. "UTF-8 with a NUL" needs the s suffix
  // to keep the bytes after its NUL; that one NUL among 13 pairs is far below three quarters.
  // "NULs everywhere" has enough NUL high bytes, but too many NUL low ones.
  const Case cases[] = {
      {"little-endian with a mark", "\xFF\xFE" + UTF16(text, true),
       "the file is UTF-16 (little-endian, with a byte-order mark), and the server reads UTF-8 only",
       "save it as UTF-8, for example with \"iconv -f UTF-16 -t UTF-8\""},
      {"big-endian with a mark", "\xFE\xFF" + UTF16(text, false),
       "the file is UTF-16 (big-endian, with a byte-order mark), and the server reads UTF-8 only",
       "save it as UTF-8, for example with \"iconv -f UTF-16 -t UTF-8\""},
      {"little-endian", UTF16(text, true), "the file is UTF-16 (little-endian), and the server reads UTF-8 only",
       "save it as UTF-8, for example with \"iconv -f UTF-16LE -t UTF-8\""},
      {"big-endian", UTF16(text, false), "the file is UTF-16 (big-endian), and the server reads UTF-8 only",
       "save it as UTF-8, for example with \"iconv -f UTF-16BE -t UTF-8\""},
      {"two characters", UTF16("ab", true), "the file is UTF-16 (little-endian), and the server reads UTF-8 only",
       "save it as UTF-8, for example with \"iconv -f UTF-16LE -t UTF-8\""},
      {"odd length", UTF16(text, true) + "x", "the file is UTF-16 (little-endian), and the server reads UTF-8 only",
       "save it as UTF-8, for example with \"iconv -f UTF-16LE -t UTF-8\""},
      {"UTF-8", text, "", ""},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + text, "", ""},
      {"UTF-8 with a NUL", "[Server]\nDataDir = /srv\0/x\n"s, "", ""},
      {"NULs everywhere", std::string(64, '\0'), "", ""},
      {"one character", UTF16("a", true), "", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<Finding> got = DetectUTF16(c.bytes);
    // A mismatch ends the whole test here, before an empty optional could be read below.
    ASSERT_EQ(got.has_value(), !c.message.empty()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->severity, config::Severity::Error) << c.name;
    EXPECT_EQ(got->message, c.message) << c.name;
    EXPECT_EQ(got->suggestion, c.suggestion) << c.name;
    EXPECT_EQ(got->line, 0u) << c.name;
  }
}

TEST(FileEncodingTest, FindsByteOrderMarksAfterTheStart) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string message =
      "a byte-order mark inside the file, which the reader takes for text; two files joined into one leave it there";
  const std::string atStart = "delete the invisible character at the start of the line (the bytes EF BB BF)";
  const std::string inLine = "delete the invisible character in the line (the bytes EF BB BF)";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> want;  // line, suggestion
  };
  // Lines count from 1 and grow with '\n' alone, so the "\r\n" in "both with a mark" adds one
  // line. In "two in a row at the start" the first mark is allowed and the second, at offset 3,
  // follows a byte of the first and not a newline, so it gets the wording for a mark within a
  // line.
  const Case cases[] = {
      {"two files joined", "[Server]\nDataDir = /srv\n" + bom + "[HTTP]\nListen = :3939\n", {{3, atStart}}},
      {"both with a mark", bom + "[Server]\n" + bom + "[HTTP]\r\n" + bom + "Listen = :3939\n",
       {{2, atStart}, {3, atStart}}},
      {"inside a value", "[Server]\nDataDir = /srv" + bom + "\n", {{2, inLine}}},
      {"two in a row at the start", bom + bom + "[Server]\n", {{1, inLine}}},
      {"only at the start", bom + "[Server]\n", {}},
      {"none", "[Server]\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    StrayBOMs got = FindStrayBOMs(c.text);
    // The count equals the number of findings only because each case here stays below
    // kMaxStrayBOMs.
    EXPECT_EQ(got.count, c.want.size()) << c.name;
    ASSERT_EQ(got.findings.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(got.findings[i].severity, config::Severity::Error) << c.name;
      EXPECT_EQ(got.findings[i].message, message) << c.name;
      EXPECT_EQ(got.findings[i].line, c.want[i].first) << c.name;
      EXPECT_EQ(got.findings[i].suggestion, c.want[i].second) << c.name;
    }
  }
}

TEST(FileEncodingTest, ReportsTheFirstStrayMarksAndCountsTheRest) {
  std::string text = "[Server]\n";
  for (int i = 0; i < 25; i++) text += "\xEF\xBB\xBF; joined\n";
  StrayBOMs got = FindStrayBOMs(text);
  EXPECT_EQ(got.count, 25u);
  ASSERT_EQ(got.findings.size(), kMaxStrayBOMs);
  EXPECT_EQ(got.findings.front().line, 2u);
  EXPECT_EQ(got.findings.back().line, 1 + kMaxStrayBOMs);
}

}  // namespace
}  // namespace vmq::vmqadmin
