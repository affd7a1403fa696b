// The variables of a path setting, as resolveFile expands them: "$NAME" and "${NAME}".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmq::config {

// PathReference is one reference of a path: a variable, "${}" (no name), or a "${" left open.
struct PathReference {
  enum class Kind { kVariable, kNoName, kUnclosed };
  Kind kind;
  std::string_view written;  // "$NAME", "${NAME}", "${}"; for kUnclosed the name characters after "${"
  std::string_view name;
  size_t at = 0;  // of its "$"
};

// ExpandPathVariables is raw with each variable replaced by lookup(name), nothing when that
// gives none; a "$" before anything but a name or "{", and a "${" left open, stay as written.
// refs, when given, receives every reference in order (views into raw).
std::string ExpandPathVariables(std::string_view raw,
                                const std::function<std::optional<std::string_view>(std::string_view)>& lookup,
                                std::vector<PathReference>* refs = nullptr);

}  // namespace vmq::config
