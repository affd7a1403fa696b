// Server-wide privileges and the role table that says which user roles hold them.
#pragma once

#include <string_view>
#include <vector>

#include "auth/authroles/auth_role.h"

namespace vmq::auth {

#define VMQ_AUTH_PRIVILEGES(X)             \
  X(AuthPrivilegeAddUsers, 0)              \
  X(AuthPrivilegeChangeUsers, 1)           \
  X(AuthPrivilegeRemoveUsers, 2)           \
  X(AuthPrivilegeLockUsers, 3)             \
  X(AuthPrivilegeChangeUsernames, 4)       \
  X(AuthPrivilegePublishApps, 5)           \
  X(AuthPrivilegeViewApps, 6)              \
  X(AuthPrivilegeViewAppSettings, 7)       \
  X(AuthPrivilegeChangeApps, 8)            \
  X(AuthPrivilegeChangeAppPermissions, 9)  \
  X(AuthPrivilegeRemoveApps, 10)           \
  X(AuthPrivilegeChangeVariants, 11)       \
  X(AuthPrivilegeChangeVariantSchedule, 12) \
  X(AuthPrivilegeCreateGroups, 13)         \
  X(AuthPrivilegeChangeGroups, 14)         \
  X(AuthPrivilegeRemoveGroups, 15)         \
  X(AuthPrivilegeCreateVanities, 16)       \
  X(AuthPrivilegeRemoveVanities, 17)       \
  X(AuthPrivilegeEditRunAs, 18)            \
  X(AuthPrivilegeEditRuntime, 19)          \
  X(AuthPrivilegeEmailReport, 20)          \
  X(AuthPrivilegeListBundles, 21)          \
  X(AuthPrivilegeManageBundles, 22)        \
  X(AuthPrivilegeUploadBundles, 23)        \
  X(AuthPrivilegeDeployBundles, 24)

enum AuthPrivilege : int {
#define VMQ_AUTH_PRIVILEGE_ENUM(name, value) name = value,
  VMQ_AUTH_PRIVILEGES(VMQ_AUTH_PRIVILEGE_ENUM)
#undef VMQ_AUTH_PRIVILEGE_ENUM
};

inline constexpr int kAuthPrivilegeCount = 25;

// AuthPrivilegeName is the constant's name ("AuthPrivilegeAddUsers"); "" outside 0 to 24.
std::string_view AuthPrivilegeName(AuthPrivilege privilege);

// RolesWithPrivilege is the privilege's list in the role table, or nullptr when the
// privilege has no entry (then no role holds it). The list never changes: a later grant
// publishes a new one.
const std::vector<authroles::AuthRole>* RolesWithPrivilege(AuthPrivilege privilege);

// RoleHasPrivilege: the role stands in the privilege's list.
bool RoleHasPrivilege(const authroles::AuthRole& role, AuthPrivilege privilege);

// RoleGrantPrivilege appends role to the privilege's list (creating it when missing) unless
// it is already there. Other threads may read the table meanwhile (a configuration reload
// grants while requests are served).
void RoleGrantPrivilege(const authroles::AuthRole& role, AuthPrivilege privilege);

}  // namespace vmq::auth
