/*
 * Splits version text into numeric components and orders versions by comparing those numbers from
 * left to right. Parsing must succeed before the components are meaningful, so the factory
 * function parses set text before handing the version out.
 */
#include "util/version.h"

#include <charconv>

namespace vmq::util {

Status Version::Parse() {
  std::vector<std::string_view> pieces;
  std::string_view rest = text_;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of(".-");
    const std::string_view piece = rest.substr(0, cut);
    // Empty pieces are dropped, so "1..2" and "1.2" both give 1 and 2.
    if (!piece.empty()) pieces.push_back(piece);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  const auto count = static_cast<std::int64_t>(pieces.size());
  if (count < min_ || count > max_) return Fail("Unable to parse version: '%s'. Component count out of range.", text_);

  std::vector<std::int64_t> parts;
  parts.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    // from_chars rejects a leading "+", so one is removed first; a lone "+" becomes empty and
    // fails below.
    if (piece.front() == '+') piece.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n, 10);
    if (piece.empty() || piece.front() == '-' || ec != std::errc() || end != piece.data() + piece.size())
      return Fail("Unable to parse version: '%s'", text_);
    parts.push_back(n);
  }
  // Stored after the last piece has converted, so a failed parse leaves parts_ unchanged.
  parts_ = std::move(parts);
  return {};
}

Result<Version> NewVersion(std::string_view text) {
  Version v(std::string(text), 0, std::numeric_limits<std::int64_t>::max());
  if (v.IsSet()) {
    if (auto st = v.Parse(); !st) return std::unexpected(st.error());
  }
  return v;
}

int CompareVersions(const Version& a, const Version& b) {
  if (!a.IsSet()) return -1;
  if (!b.IsSet()) return 1;
  const auto& pa = a.Parts();
  const auto& pb = b.Parts();
  for (std::size_t i = 0; i < pa.size(); ++i) {
    // With an equal prefix the longer version is higher: 1.2.0 ranks above 1.2.
    if (i >= pb.size()) return 1;
    if (pa[i] > pb[i]) return 1;
    if (pa[i] < pb[i]) return -1;
  }
  return pa.size() >= pb.size() ? 0 : -1;
}

}  // namespace vmq::util
