/*
 * Ranks the role texts viewer, publisher and administrator, and derives from that order who may
 * assign which role. A text outside the three has rank 0 and compares as neither lower nor higher
 * than another.
 */
#include "auth/authroles/auth_role.h"

namespace vmq::authroles {
namespace {

// Rank 1 to 3 for the three role texts, 0 for any other text.
int Rank(const std::string& text) {
  if (text == "viewer") return 1;
  if (text == "publisher") return 2;
  if (text == "administrator") return 3;
  return 0;
}

constexpr std::string_view kAppRoleNames[] = {"owner", "editor", "viewer", "none"};

}  // namespace

std::string_view AppRoleName(AppRole role) {
  const int v = static_cast<int>(role);
  // The number is the index into kAppRoleNames, so the order of that array must follow the enum; a
  // number outside 0 to 3 gives an empty name.
  return v >= 0 && v < 4 ? kAppRoleNames[v] : std::string_view();
}

std::optional<AppRole> AppRoleFromName(std::string_view name) {
  for (int v = 0; v < 4; ++v) {
    if (kAppRoleNames[v] == name) return static_cast<AppRole>(v);
  }
  return std::nullopt;
}

bool AuthRole::LessThan(const AuthRole& other) const {
  const int a = Rank(text_), b = Rank(other.text_);
  return a != 0 && b != 0 && a < b;
}

bool AuthRole::MoreThanOrEqual(const AuthRole& other) const {
  // Equal texts pass before ranking, so even an unranked role equals itself.
  if (text_ == other.text_) return true;
  const int a = Rank(text_), b = Rank(other.text_);
  return a != 0 && b != 0 && a > b;
}

bool AuthRole::CanSelfAssignRole(const AuthRole& other) const { return text_ == other.text_ || other.LessThan(*this); }

bool AuthRole::CanAssignRole(const AuthRole& other) const {
  // Needed because a viewer would otherwise pass as equal to viewer. A publisher may assign
  // publisher and viewer.
  if (text_ == AuthRoleViewer.String()) return false;
  return MoreThanOrEqual(other);
}

bool AuthRole::AllowedDefault() const { return text_ == "viewer" || text_ == "publisher"; }

bool AuthRole::AllowedAppRole(AppRole role) const { return text_ != "viewer" || role == AppRoleViewer; }

AppRole AuthRole::EffectiveAppRole(AppRole role) const {
  // Lowers owner and editor to viewer for a viewer; other app roles stay as they are.
  if (text_ == "viewer" && (role == AppRoleOwner || role == AppRoleEditor)) return AppRoleViewer;
  return role;
}

util::Result<AuthRole> AuthRoleFromString(std::string_view text) {
  if (text == "viewer" || text == "publisher" || text == "administrator") return AuthRole(text);
  return util::Fail("Unrecognized auth role.");
}

}  // namespace vmq::authroles
