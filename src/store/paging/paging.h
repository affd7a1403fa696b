// Paging of API list results.
#pragma once

#include "util/error.h"

namespace vmq::paging {

inline constexpr int MaxPageSize = 5000;

// The direction a cursor points.
enum CursorKind : int {
  before = 0,
  next = 1,
};

extern const util::Error FirstError;   // "first parameter cannot be used with previous, next, or last"
extern const util::Error MiddleError;  // "previous and next parameters cannot be used together"
extern const util::Error LastError;    // "last parameter cannot be used with first, previous, or next"

}  // namespace vmq::paging
