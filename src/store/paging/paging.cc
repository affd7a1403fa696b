/*
 * Holds the error texts for paging parameters that exclude one another, such as previous together
 * with next.
 */
#include "store/paging/paging.h"

namespace vmq::paging {

const util::Error FirstError("first parameter cannot be used with previous, next, or last");
const util::Error MiddleError("previous and next parameters cannot be used together");
const util::Error LastError("last parameter cannot be used with first, previous, or next");

}  // namespace vmq::paging
