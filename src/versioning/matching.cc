/*
 * Turns texts into matching policies and finds versions inside longer texts; the "no
 * installations" error is recognised by its kind and not by its wording.
 */
#include "versioning/matching.h"

#include <regex>

namespace vmq::versioning {

std::optional<Matching> MatchingFromString(std::string_view text) {
  for (const Matching* m : {&MatchingNearest, &MatchingMajorMinor, &MatchingExact}) {
    if (m->String() == text) return *m;
  }
  return std::nullopt;
}

util::Error NoInstallationsError() {
  return util::Error(util::ErrorKind::kNoInstallations, std::string(kNoInstallationsText));
}

bool IsNoInstallationsError(const util::Error& err) { return err.Kind() == util::ErrorKind::kNoInstallations; }

std::optional<std::string> FindVersion(std::string_view text) {
  // Compiled once, on the first call, because building a std::regex is costly.
  static const std::regex pattern(R"((\d+)\.(\d+)\.(\d+))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, pattern)) return std::nullopt;
  return m.str(0);
}

}  // namespace vmq::versioning
