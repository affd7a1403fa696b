// Membership tests for small lists.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vmq::util {

// StringInSlice tells whether the list holds exactly this text (case-sensitive).
inline bool StringInSlice(std::string_view s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// RuneInSlice tells whether the list holds the character.
inline bool RuneInSlice(char32_t r, const std::vector<char32_t>& list) {
  return std::find(list.begin(), list.end(), r) != list.end();
}

}  // namespace vmq::util
