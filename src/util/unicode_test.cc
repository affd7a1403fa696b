/*
 * Checks the character classes, the decoder and the invalid-text scan against tables of known
 * answers. The class rows sit mostly where a range begins or ends, since a wrong bound or
 * comparison shows there first. The decoder rows pair well-formed sequences of each length with
 * the ways a sequence can be malformed, and the scan rows place bad bytes at chosen distances from
 * its eight-byte steps.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace vmq::util {
namespace {

// The class tables at the edges of their ranges, in both planes and past the last code point.
TEST(UnicodeClasses, EdgesOfTheTables) {
  // Neighbours are paired to catch bounds that are off by one: 0x0669 is a digit and 0x066A is
  // not, 0x0377 is a letter and 0x0378 is unassigned. 0xFFFF and 0x10000 lie on either side of the
  // switch between the two table widths. 0xB2 and 0x2160 are numbers but not decimal digits, so
  // they print without counting as digits.
  const struct {
    char32_t r;
    bool print, letter, digit;
  } cases[] = {
      {0x1F, false, false, false},     {0x20, true, false, false},      {'0', true, false, true},
      {'z', true, true, false},        {0x7E, true, false, false},      {0x7F, false, false, false},
      {0x9F, false, false, false},     {0xA0, false, false, false},     {0xA1, true, false, false},
      {0xAA, true, true, false},       {0xAD, false, false, false},     {0xB2, true, false, false},
      {0xB5, true, true, false},       {0xD7, true, false, false},      {0xE9, true, true, false},
      {0x0301, true, false, false},    {0x0377, true, true, false},     {0x0378, false, false, false},
      {0x0660, true, false, true},     {0x0669, true, false, true},     {0x066A, true, false, false},
      {0x200B, false, false, false},   {0x2027, true, false, false},    {0x2028, false, false, false},
      {0x2160, true, false, false},    {0x3000, false, false, false},   {0x4E00, true, true, false},
      {0xD800, false, false, false},   {0xE000, false, false, false},   {0xFEFF, false, false, false},
      {0xFF10, true, false, true},     {0xFFFD, true, false, false},    {0xFFFF, false, false, false},
      {0x10000, true, true, false},    {0x1D7CE, true, false, true},    {0x1D7FF, true, false, true},
      {0x1D800, true, false, false},   {0x1F600, true, false, false},   {0x20000, true, true, false},
      {0xE0001, false, false, false},  {0xE0100, true, false, false},   {0xF0000, false, false, false},
      {0x10FFFF, false, false, false}, {0x110000, false, false, false},
  };
  for (const auto& c : cases) {
    // The three checks below share this trace, which names the code point in decimal: 0x0378
    // appears as 888.
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(c.r)));
    EXPECT_EQ(IsPrint(c.r), c.print);
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsDigit(c.r), c.digit);
  }
}

// A rejected sequence must give both the replacement character 0xFFFD and size 0; the size is what
// tells it from a real U+FFFD in the text, which has size 3.
TEST(DecodeRune, ValidAndInvalidSequences) {
  const struct {
    std::string in;
    char32_t value;
    size_t size;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\x80", 0xFFFD, 0},          // overlong NUL
      {"\xE0\x80\xAF", 0xFFFD, 0},      // overlong "/"
      {"\xED\xA0\x80", 0xFFFD, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 0},  // past U+10FFFF
      {"\xE2\x80", 0xFFFD, 0},          // cut off
      {"\x80", 0xFFFD, 0},              // continuation byte alone
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in, 0);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
  }
}

TEST(FindInvalidText, FirstNulOrBadByte) {
  // This text is 29 bytes long, so three eight-byte steps cover 24 and bytes added after it are
  // met on the bytewise path. In the last row the two-byte character occupies offsets 7 and 8,
  // across the first word boundary, and the surrogate follows at 9 + 20 = 29.
  const std::string ascii = "[Server]\nAddress = https://x\n";
  const struct {
    std::string in;
    size_t want;
  } cases[] = {
      {"", std::string::npos},
      {ascii, std::string::npos},
      {ascii + "N\xC3\xA4m\xC3\xA9 = \xE2\x9C\x93\n", std::string::npos},
      {ascii + std::string(1, '\0') + "x", ascii.size()},
      {std::string("ab\0", 3), 2},
      {ascii + "x\xFF", ascii.size() + 1},
      {ascii + "\xC3", ascii.size()},  // cut off at the end
      {"1234567\xC3\xA9" + std::string(20, 'x') + "\xED\xA0\x80", 29},
  };
  for (const auto& c : cases) EXPECT_EQ(FindInvalidText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vmq::util
