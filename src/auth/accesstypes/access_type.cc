/*
 * Maps the accepted spellings of an access type to three canonical texts through a table, and
 * compares canonical texts by a numeric breadth.
 */
#include "auth/accesstypes/access_type.h"

#include "util/ascii.h"

namespace vmq::accesstypes {
namespace {

struct Form {
  std::string_view form;
  std::string_view canonical;
};

constexpr Form kForms[] = {
    {"acl", ACL},           {"list", ACL},      {"access-control-list", ACL}, {"logged_in", LoggedIn},
    {"logged-in", LoggedIn}, {"all", All},      {"anyone", All},              {"everyone", All},
};

// Breadth 1 to 3 of a canonical value, 0 for any other text.
int Breadth(std::string_view v) {
  if (v == ACL) return 1;
  if (v == LoggedIn) return 2;
  if (v == All) return 3;
  return 0;
}

}  // namespace

util::Result<std::string> Parse(std::string_view text) {
  // Only the input is lowered, so the forms in kForms must be lower case to match.
  const std::string lower = util::AsciiLower(text);
  for (const auto& f : kForms) {
    if (f.form == lower) return std::string(f.canonical);
  }
  return util::Fail("'%s' is not a known access type", text);
}

bool IsAllowed(std::string_view limit, std::string_view requested) {
  const int l = Breadth(limit), r = Breadth(requested);
  // Without the zero tests an unknown request would pass every limit, as 0 <= 1.
  return l != 0 && r != 0 && r <= l;
}

}  // namespace vmq::accesstypes
