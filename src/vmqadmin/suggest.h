// "Did you mean": the name or word closest to one that was not understood.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vmq::vmqadmin {

// EditDistance is the number of single-character edits (insert, delete, replace, or swap of two
// neighbours) that turn a into b, ASCII letter case ignored.
size_t EditDistance(std::string_view a, std::string_view b);

// Nearest is the candidate closest to word by EditDistance, when it is close: at most one edit
// for words of up to four characters, two up to eight, three beyond (and none for words shorter
// than three characters, which are too short to guess from). Ties go to the earlier candidate.
// A candidate that differs only in letter case is the closest of all.
std::optional<std::string> Nearest(std::string_view word, std::span<const std::string> candidates);

}  // namespace vmq::vmqadmin
