/*
 * Checks the cutter's output byte for byte, first for many inputs fed in several chunk sizes, then
 * for which read's time a line carries. Expected stamps come from Stamp itself, so these tests
 * cover where stamps go and not how they look.
 */
#include "timestamper/line_cutter.h"

#include <gtest/gtest.h>

#include <string>

namespace vmq::timestamper {
namespace {

const timespec kT1{1614834367, 8};
const timespec kT2{1614834368, 250};
const timespec kT3{1614834369, 999999999};

std::string S(const timespec& t) { return Stamp(t) + " "; }

// Cuts input fed in chunks of the given size, all read at kT1.
std::string Cut(const std::string& input, size_t chunk) {
  LineCutter cutter;
  std::string out;
  for (size_t k = 0; k < input.size(); k += chunk) cutter.Feed(std::string_view(input).substr(k, chunk), kT1, out);
  cutter.Finish(kT1, out);
  return out;
}

TEST(LineCutter, StampsEveryLineWhateverTheChunks) {
  // One string fills a piece exactly; the other is a byte short, so a "\r" after it becomes the
  // piece's last byte and has to be held back. The long line of 9192 bytes spans three pieces.
  const std::string a4096(4096, 'a'), a4095(4095, 'a');
  const std::string longLine = std::string(4096 * 2, 'x') + std::string(1000, 'y');
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"", ""},
      {"\n", S(kT1) + "\n"},
      {"x\n", S(kT1) + "x\n"},
      {"a\r\nb", S(kT1) + "a\n" + S(kT1) + "b\n"},
      {"a\rb\n", S(kT1) + "a\rb\n"},
      {"a\r", S(kT1) + "a\r\n"},
      {"\r\r\n\n", S(kT1) + "\r\n" + S(kT1) + "\n"},
      {std::string("a\0b\xff\xfe\xc3\n", 7), S(kT1) + std::string("a\0b\xff\xfe\xc3\n", 7)},
      {longLine + "\n", S(kT1) + longLine + "\n"},
      {longLine + "\r\n" + "z", S(kT1) + longLine + "\n" + S(kT1) + "z\n"},
      // A line of exactly one piece that the input ends without a line end still gets one.
      {a4096, S(kT1) + a4096 + "\n"},
      {a4096 + "\n", S(kT1) + a4096 + "\n"},
      {a4095 + "\r\n", S(kT1) + a4095 + "\n"},
      {a4095 + "\r\r\n", S(kT1) + a4095 + "\r\n"},
      {a4095 + "\rb\n", S(kT1) + a4095 + "\rb\n"},
      {a4096 + "\r\n" + a4096 + "\r\n", S(kT1) + a4096 + "\n" + S(kT1) + a4096 + "\n"},
  };
  for (const auto& c : cases) {
    // Chunks of 1 and 3 bytes split line ends between calls, 4095 and 4096 fall next to the piece
    // limit, and 1 MiB passes each input whole.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4095}, size_t{4096}, size_t{1} << 20}) {
      EXPECT_EQ(Cut(c.input, chunk), c.want) << "input of " << c.input.size() << " bytes in chunks of " << chunk;
    }
  }
}

TEST(LineCutter, LineKeepsTheTimeOfTheReadThatCompletedItsFirstPiece) {
  LineCutter cutter;
  std::string out;
  cutter.Feed("ab", kT1, out);
  EXPECT_EQ(out, "");  // no line waits in pieces shorter than its end
  cutter.Feed("c\nd", kT2, out);
  // "d" never completed a piece, so it takes the time given to Finish and not kT2, when it was
  // read.
  cutter.Finish(kT3, out);
  EXPECT_EQ(out, S(kT2) + "abc\n" + S(kT3) + "d\n");

  LineCutter longCutter;
  out.clear();
  longCutter.Feed(std::string(5000, 'a'), kT1, out);
  EXPECT_EQ(out, S(kT1) + std::string(4096, 'a'));  // the first piece goes at once
  // The other 904 bytes were still waiting. They go out with "b" and without a second stamp, since
  // their line already has the one from kT1.
  longCutter.Feed("b\n", kT2, out);
  longCutter.Feed("c\n", kT3, out);
  EXPECT_EQ(out, S(kT1) + std::string(5000, 'a') + "b\n" + S(kT3) + "c\n");
}

}  // namespace
}  // namespace vmq::timestamper
