// The vanity path pattern lives apart from the name tables: a program that links only the
// tables (jobgauge) does not carry RE2 and its start-up cost.
#include "store/names.h"

namespace vmq::store {

const re2::RE2 validURLPathRe("^/[/a-zA-Z0-9-_]+$");

bool IsValidVanityPath(std::string_view path) { return re2::RE2::FullMatch(path, validURLPathRe); }

}  // namespace vmq::store
