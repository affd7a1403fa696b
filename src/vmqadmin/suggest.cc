/*
 * Finds the candidate nearest to a misspelt word. Nearest turns the word's length into a limit,
 * and EditDistance measures each candidate that the lengths do not rule out.
 */
#include "vmqadmin/suggest.h"

#include <algorithm>
#include <vector>

#include "util/ascii.h"

namespace vmq::vmqadmin {

size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment over three rows of the table.
  std::vector<size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const char x = util::AsciiLower(a[i - 1]), y = util::AsciiLower(b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x == y ? 0 : 1)});
      // A swap continues from two rows up and two columns back: "ldpa" to "ldap" costs 1, not 2.
      if (i > 1 && j > 1 && x == util::AsciiLower(b[j - 2]) && util::AsciiLower(a[i - 2]) == y) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    // After both swaps prev holds the row just filled, and cur an old one to overwrite.
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::optional<std::string> Nearest(std::string_view word, std::span<const std::string> candidates) {
  if (word.size() < 3) return std::nullopt;
  const size_t limit = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
  std::optional<std::string> best;
  // One above the limit, so that the strict comparison below still admits a distance equal to it.
  size_t bestDistance = limit + 1;
  for (const std::string& c : candidates) {
    // Lengths alone may rule a candidate out.
    const size_t gap = c.size() > word.size() ? c.size() - word.size() : word.size() - c.size();
    if (gap >= bestDistance) continue;
    const size_t d = EditDistance(word, c);
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace vmq::vmqadmin
