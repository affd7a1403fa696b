/*
 * Puts the problems of a check in order and renders each one as a line of text or as a JSON
 * object. Both forms take their wording for place and severity from the same two helpers, so they
 * agree on it. No state is kept between calls, and rendering does not depend on sorting.
 */
#include "vmqadmin/problems.h"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

namespace vmq::vmqadmin {
namespace {

std::string place(const Location& where) {
  switch (where.kind) {
    case LocationKind::File:
      return where.line == 0 ? where.file : where.file + ":" + std::to_string(where.line);
    case LocationKind::CommandLine: return "command line";
    case LocationKind::Default: return "default";
    case LocationKind::None: break;
  }
  return "";
}

const char* severityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

}  // namespace

void SortProblems(std::vector<Problem>& problems) {
  // Tuples compare from left to right, so fileOrder and line decide only within one rank.
  auto key = [](const Problem& p) {
    // File, command line, default, none.
    const int rank = p.where.kind == LocationKind::File          ? 0
                     : p.where.kind == LocationKind::CommandLine ? 1
                     : p.where.kind == LocationKind::Default     ? 2
                                                                   : 3;
    return std::tuple(rank, p.where.fileOrder, p.where.line);
  };
  std::stable_sort(problems.begin(), problems.end(),
                   [&key](const Problem& a, const Problem& b) { return key(a) < key(b); });
}

std::string ProblemText(const Problem& p) {
  std::string out = place(p.where);
  if (!out.empty()) out += ": ";
  out += severityName(p.severity);
  out += ": ";
  out += p.message;
  if (!p.suggestion.empty()) {
    out += "; ";
    out += p.suggestion;
  }
  out += '\n';
  return out;
}

std::string ProblemJSON(const Problem& p) {
  nlohmann::ordered_json j;
  const std::string where = place(p.where);
  // For a file this is the bare path, as the line number has a member of its own.
  j["file"] = p.where.kind == LocationKind::None ? nlohmann::ordered_json() : nlohmann::ordered_json(
      p.where.kind == LocationKind::File ? p.where.file : where);
  j["line"] = p.where.line == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(p.where.line);
  j["setting"] = p.setting.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(p.setting);
  j["severity"] = severityName(p.severity);
  j["message"] = p.message;
  j["suggestion"] = p.suggestion.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(p.suggestion);
  // An indent of -1 keeps the object on one line. With the default handler, dump would throw on
  // invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vmq::vmqadmin
