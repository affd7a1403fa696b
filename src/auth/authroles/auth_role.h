// User roles ("viewer" < "publisher" < "administrator") and content roles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::authroles {

// AppRole is a user's relation to one piece of content.
enum AppRole : int {
  AppRoleOwner = 0,
  AppRoleEditor = 1,
  AppRoleViewer = 2,
  AppRoleNone = 3,
};

// AppRoleName is "owner", "editor", "viewer" or "none"; "" for any other value.
std::string_view AppRoleName(AppRole role);

// AppRoleFromName is the content role with that exact name, if any.
std::optional<AppRole> AppRoleFromName(std::string_view name);

// AuthRole is a user role. Any text can be held, but only the three role texts rank; any
// other text is below and above nothing and equals only an identical text. Comparisons are
// byte for byte: "Viewer" is no role.
class AuthRole {
 public:
  constexpr AuthRole() = default;
  constexpr explicit AuthRole(std::string_view text) : text_(text) {}

  const std::string& String() const { return text_; }
  bool operator==(const AuthRole&) const = default;

  bool Equal(const AuthRole& other) const { return text_ == other.text_; }
  // LessThan: ranked strictly below other.
  bool LessThan(const AuthRole& other) const;
  // MoreThanOrEqual: identical text, or ranked strictly above other.
  bool MoreThanOrEqual(const AuthRole& other) const;
  // CanSelfAssignRole: a user may step down to a lower role or keep theirs, never step up.
  bool CanSelfAssignRole(const AuthRole& other) const;
  // CanAssignRole: whether this role may give other to another user; never for "viewer".
  bool CanAssignRole(const AuthRole& other) const;
  // AllowedDefault: "viewer" and "publisher" may be the role of new users.
  bool AllowedDefault() const;
  // AllowedAppRole: a "viewer" may only be a viewer of content.
  bool AllowedAppRole(AppRole role) const;
  // EffectiveAppRole: owner and editor of a "viewer" act as viewer.
  AppRole EffectiveAppRole(AppRole role) const;

 private:
  std::string text_;
};

inline const AuthRole AuthRoleViewer{"viewer"};
inline const AuthRole AuthRolePublisher{"publisher"};
inline const AuthRole AuthRoleAdministrator{"administrator"};

// AuthRoleFromString accepts exactly "viewer", "publisher" or "administrator" (lower-case the
// text first where case is to be ignored). Error: "Unrecognized auth role."
util::Result<AuthRole> AuthRoleFromString(std::string_view text);

}  // namespace vmq::authroles
