#include "auth/privilege.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <utility>

#include "util/thread_annotations.h"

namespace vmq::auth {
namespace {

using RoleList = std::vector<authroles::AuthRole>;

// The role table: each privilege's list, or none for no entry. A grant publishes a new list and
// keeps the old one, so that a list once handed out never changes or goes away and readers need
// no lock while a configuration reload grants more.
struct RoleTable {
  std::array<std::atomic<const RoleList*>, kAuthPrivilegeCount> lists{};
  util::Mutex mu;                                     // one grant at a time
  std::deque<RoleList> published VMQ_GUARDED_BY(mu);  // every list ever handed out

  void Publish(AuthPrivilege p, RoleList list) VMQ_REQUIRES(mu) {
    published.push_back(std::move(list));
    lists[p].store(&published.back(), std::memory_order_release);
  }
};

// Built by its first reader (the start-up lists; thread-safe as any function-local static) and
// never destroyed: a detached thread may still read it while the process exits.
RoleTable& Table() {
  static RoleTable* table = [] {
    auto* t = new RoleTable;
    util::MutexLock lock(t->mu);
    for (int p = 0; p <= 19; ++p) {
      if (p == AuthPrivilegeChangeVariants) continue;
      t->Publish(static_cast<AuthPrivilege>(p), {authroles::AuthRoleAdministrator});
    }
    t->Publish(AuthPrivilegePublishApps, {authroles::AuthRolePublisher, authroles::AuthRoleAdministrator});
    return t;
  }();
  return *table;
}

bool Valid(AuthPrivilege p) { return p >= 0 && p < kAuthPrivilegeCount; }

constexpr std::string_view kNames[] = {
#define VMQ_AUTH_PRIVILEGE_NAME(name, value) #name,
    VMQ_AUTH_PRIVILEGES(VMQ_AUTH_PRIVILEGE_NAME)
#undef VMQ_AUTH_PRIVILEGE_NAME
};

}  // namespace

std::string_view AuthPrivilegeName(AuthPrivilege privilege) { return Valid(privilege) ? kNames[privilege] : ""; }

const std::vector<authroles::AuthRole>* RolesWithPrivilege(AuthPrivilege privilege) {
  if (!Valid(privilege)) return nullptr;
  return Table().lists[privilege].load(std::memory_order_acquire);
}

bool RoleHasPrivilege(const authroles::AuthRole& role, AuthPrivilege privilege) {
  const auto* list = RolesWithPrivilege(privilege);
  return list != nullptr && std::find(list->begin(), list->end(), role) != list->end();
}

void RoleGrantPrivilege(const authroles::AuthRole& role, AuthPrivilege privilege) {
  if (!Valid(privilege)) return;
  RoleTable& t = Table();
  util::MutexLock lock(t.mu);
  const RoleList* current = t.lists[privilege].load(std::memory_order_relaxed);
  if (current != nullptr && std::find(current->begin(), current->end(), role) != current->end()) return;
  RoleList next = current != nullptr ? *current : RoleList{};
  next.push_back(role);
  t.Publish(privilege, std::move(next));
}

}  // namespace vmq::auth
