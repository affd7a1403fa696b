#include "vmqadmin/problems.h"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "util/sprintf.h"

namespace vmq::vmqadmin {
namespace {

std::string place(const Origin& where) {
  switch (where.kind) {
    case OriginKind::File:
      return where.line == 0 ? where.file : where.file + ":" + std::to_string(where.line);
    case OriginKind::CommandLine: return "command line";
    case OriginKind::Default: return "default";
    case OriginKind::None: break;
  }
  return "";
}

const char* severityName(Severity s) {
  switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Info: break;
  }
  return "note";
}

}  // namespace

bool PlacedBefore(const Origin& a, const Origin& b) {
  auto key = [](const Origin& o) {
    // File, command line, default, none.
    const int rank = o.kind == OriginKind::File          ? 0
                     : o.kind == OriginKind::CommandLine ? 1
                     : o.kind == OriginKind::Default     ? 2
                                                         : 3;
    return std::tuple(rank, o.fileOrder, o.line);
  };
  return key(a) < key(b);
}

void SortProblems(std::vector<Problem>& problems) {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return PlacedBefore(a.origin, b.origin); });
}

std::string SettingText(const Problem& p) {
  using config::ProblemKind;
  switch (p.kind) {
    case ProblemKind::UnknownSection:
    case ProblemKind::UnexpectedSubsection:
      return p.written.section;
    case ProblemKind::UnknownKey: {
      std::string out = p.written.section;
      if (!p.written.sub.empty()) out += util::Sprintf(" %q", p.written.sub);
      return out + "." + p.written.key;
    }
    default: break;
  }
  return p.settings.empty() ? std::string() : config::SettingName(p.settings.front());
}

std::string ProblemText(const Problem& p) {
  std::string out = place(p.origin);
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
  using json = nlohmann::ordered_json;
  json j;
  const std::string where = place(p.origin);
  j["file"] = p.origin.kind == OriginKind::None ? json()
              : p.origin.kind == OriginKind::File ? json(p.origin.file)
                                                  : json(where);
  j["line"] = p.origin.line == 0 ? json() : json(p.origin.line);
  const std::string setting = SettingText(p);
  j["setting"] = setting.empty() ? json() : json(setting);
  j["severity"] = severityName(p.severity);
  j["message"] = p.message;
  j["suggestion"] = p.suggestion.empty() ? json() : json(p.suggestion);
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vmq::vmqadmin
