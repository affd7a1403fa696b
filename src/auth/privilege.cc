#include "auth/privilege.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vmq::auth {
namespace {

using RoleList = std::optional<std::vector<authroles::AuthRole>>;

std::array<RoleList, kAuthPrivilegeCount>& RoleTable() {
  static std::array<RoleList, kAuthPrivilegeCount> table = [] {
    std::array<RoleList, kAuthPrivilegeCount> t;
    const std::vector<authroles::AuthRole> admins = {authroles::AuthRoleAdministrator};
    for (int p = 0; p <= 19; ++p) t[p] = admins;
    t[AuthPrivilegePublishApps] = {{authroles::AuthRolePublisher, authroles::AuthRoleAdministrator}};
    t[AuthPrivilegeChangeVariants].reset();
    return t;
  }();
  return table;
}

bool Valid(AuthPrivilege p) { return p >= 0 && p < kAuthPrivilegeCount; }

constexpr std::string_view kNames[] = {
#define VMQ_AUTH_PRIVILEGE_NAME(name, value) #name,
    VMQ_AUTH_PRIVILEGES(VMQ_AUTH_PRIVILEGE_NAME)
#undef VMQ_AUTH_PRIVILEGE_NAME
};

// Built before main, so that the table is complete before any thread reads it.
[[maybe_unused]] const bool table_built = (RoleTable(), true);

}  // namespace

std::string_view AuthPrivilegeName(AuthPrivilege privilege) { return Valid(privilege) ? kNames[privilege] : ""; }

const std::vector<authroles::AuthRole>* RolesWithPrivilege(AuthPrivilege privilege) {
  if (!Valid(privilege)) return nullptr;
  const RoleList& list = RoleTable()[privilege];
  return list ? &*list : nullptr;
}

bool RoleHasPrivilege(const authroles::AuthRole& role, AuthPrivilege privilege) {
  const auto* list = RolesWithPrivilege(privilege);
  return list != nullptr && std::find(list->begin(), list->end(), role) != list->end();
}

void RoleGrantPrivilege(const authroles::AuthRole& role, AuthPrivilege privilege) {
  if (!Valid(privilege)) return;
  RoleList& list = RoleTable()[privilege];
  if (!list) list.emplace();
  if (std::find(list->begin(), list->end(), role) == list->end()) list->push_back(role);
}

}  // namespace vmq::auth
