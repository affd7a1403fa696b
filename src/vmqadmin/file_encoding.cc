/*
 * Looks for UTF-16 in the first bytes of a text and for UTF-8 byte-order marks past its start. The
 * two searches are independent: they keep no state between calls and only read the view they are
 * given. Each reports through Finding values whose wording follows from what was found.
 */
#include "vmqadmin/file_encoding.h"

#include <algorithm>
#include <string>

#include "util/sprintf.h"

namespace vmq::vmqadmin {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// The bytes looked at: a configuration file's first lines.
constexpr std::size_t kHead = 4096;

}  // namespace

std::optional<Finding> DetectUTF16(std::string_view text) {
  bool little = false, bom = false;
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    bom = true;
    little = text[0] == '\xFF';
  } else {
    // Clearing the lowest bit makes the length even, so 65 bytes are read as 64 and head[i + 1]
    // stays inside the view.
    const std::string_view head = text.substr(0, std::min(text.size(), kHead) & ~std::size_t{1});
    const std::size_t pairs = head.size() / 2;
    if (pairs < 2) return std::nullopt;
    std::size_t evenNul = 0, oddNul = 0;
    for (std::size_t i = 0; i < head.size(); i += 2) {
      if (head[i] == '\0') evenNul++;
      if (head[i + 1] == '\0') oddNul++;
    }
    // Text of ASCII characters: the high byte of each is 0, the low one is not.
    auto utf16 = [pairs](std::size_t high, std::size_t low) { return high * 4 >= pairs * 3 && low * 8 <= pairs; };
    // NULs in the odd places are high bytes that come second, hence little-endian. Of 32 pairs, at
    // least 24 high bytes and at most 4 low bytes may be NUL; a run of nothing but NULs fails the
    // second limit in both orders.
    if (utf16(oddNul, evenNul)) {
      little = true;
    } else if (!utf16(evenNul, oddNul)) {
      return std::nullopt;
    }
  }
  const char* order = little ? "little-endian" : "big-endian";
  const std::string from = bom ? "UTF-16" : little ? "UTF-16LE" : "UTF-16BE";
  return Finding{
      .message = util::Sprintf("the file is UTF-16 (%s%s), and the server reads UTF-8 only", order,
                               bom ? ", with a byte-order mark" : ""),
      .suggestion = util::Sprintf("save it as UTF-8, for example with \"iconv -f %s -t UTF-8\"", from),
  };
}

StrayBOMs FindStrayBOMs(std::string_view text) {
  StrayBOMs out;
  std::size_t line = 1, counted = 0;  // line is the line of text[counted]
  // Starting at offset 1 passes over a mark at the very start and keeps text[at - 1] valid.
  for (std::size_t at = text.find(kBOM, 1); at != std::string_view::npos; at = text.find(kBOM, at + kBOM.size())) {
    out.count++;
    if (out.findings.size() >= kMaxStrayBOMs) continue;
    // Only the newlines since the last reported mark are counted, so no stretch of the text is
    // counted twice.
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    const bool lineStart = text[at - 1] == '\n';
    out.findings.push_back({
        .message = "a byte-order mark inside the file, which the reader takes for text; two files joined into one "
                   "leave it there",
        .suggestion = lineStart ? "delete the invisible character at the start of the line (the bytes EF BB BF)"
                                : "delete the invisible character in the line (the bytes EF BB BF)",
        .line = line,
    });
  }
  return out;
}

}  // namespace vmq::vmqadmin
