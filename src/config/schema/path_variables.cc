/*
 * Expands $NAME and ${NAME} in one left-to-right scan, taking values from lookup and noting
 * references in refs when given. Values are appended without being scanned again, so a $ inside
 * one stays.
 */
#include "config/schema/path_variables.h"

namespace vmq::config {

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string ExpandPathVariables(std::string_view raw,
                                const std::function<std::optional<std::string_view>(std::string_view)>& lookup,
                                std::vector<PathReference>* refs) {
  auto note = [refs](PathReference r) {
    if (refs) refs->push_back(r);
  };
  std::string out;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '$' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    if (raw[i + 1] == '{') {
      const size_t close = raw.find('}', i + 2);
      if (close == std::string_view::npos) {
        // The note holds just the leading name characters, "ab" for "${ab/c". The text stays in
        // the output: the $ is copied here, the rest by later rounds.
        size_t j = i + 2;
        while (j < raw.size() && isNameChar(raw[j])) j++;
        note({PathReference::Kind::kUnclosed, raw.substr(i + 2, j - i - 2), {}, i});
        out += raw[i];
        continue;
      }
      const std::string_view name = raw.substr(i + 2, close - i - 2);
      note({name.empty() ? PathReference::Kind::kNoName : PathReference::Kind::kVariable,
            raw.substr(i, close - i + 1), name, i});
      if (!name.empty()) out += lookup(name).value_or("");
      i = close;
    } else if (isNameChar(raw[i + 1])) {
      size_t j = i + 1;
      while (j < raw.size() && isNameChar(raw[j])) j++;
      const std::string_view name = raw.substr(i + 1, j - i - 1);
      note({PathReference::Kind::kVariable, raw.substr(i, j - i), name, i});
      out += lookup(name).value_or("");
      // The loop's i++ then lands just past the name: for "$ab/" j is 3 and i becomes 2.
      i = j - 1;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace vmq::config
