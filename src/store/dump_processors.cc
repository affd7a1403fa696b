/*
 * Rewrites a dump line by line, hashing the text between the first two single quotes of a line and
 * joining the pieces back with the separators they were split on. It works on quotes alone and
 * does not parse SQL, so the table a line belongs to plays no part.
 */
#include "store/dump_processors.h"

#include <string_view>
#include <vector>

#include "store/api_key.h"

namespace vmq::store {
namespace {

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

util::Result<std::string> coreDumpProcessor590(const std::string& dump) {
  std::string out;
  out.reserve(dump.size());
  bool firstLine = true;
  for (std::string_view line : Split(dump, '\n')) {
    if (!firstLine) out += '\n';
    firstLine = false;
    std::vector<std::string_view> parts = Split(line, '\'');
    // Two quotes make at least three parts; a lone quote makes two, and its line passes through.
    if (parts.size() <= 2) {
      out += line;
      continue;
    }
    auto hashed = HashAPIKey(parts[1]);
    if (!hashed) return util::Fail(hashed.error());
    // The part now views hashed, which must outlive the joining below.
    parts[1] = *hashed;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += '\'';
      out += parts[i];
    }
  }
  return out;
}

const std::map<std::string, std::map<int, DumpProcessor>>& dumpProcessors() {
  static const std::map<std::string, std::map<int, DumpProcessor>> processors = {
      {"core", {{APIKeyHashingStep, coreDumpProcessor590}}},
      {"instrumentation", {}},
  };
  return processors;
}

}  // namespace vmq::store
