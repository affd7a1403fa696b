#include "config/init.h"

#include <unistd.h>

#include <mutex>

#include "api/api_error.h"
#include "auth/accesstypes/access_type.h"
#include "auth/authroles/auth_role.h"
#include "auth/privilege.h"
#include "config/migrate.h"
#include "config/provider_sections.h"
#include "debug/logger.h"
#include "debug/region.h"
#include "project/project.h"
#include "store/names.h"
#include "util/permissions.h"
#include "util/request_sanitizer.h"
#include "worker/apptypes/app_mode.h"

namespace vmq::config {
namespace {

// Tables that their unit builds while the program is loaded are held here by address, which
// links the unit in; a plain read of them could be dropped by the compiler.
const void* volatile loadedTable;

// Most tables are constants or built by their accessor on first use; calling the accessor here
// builds them on the starting thread, before any reader, and links every unit in.
void buildTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)debug::GetRegionNames();
    debug::SetDebugLogFd(STDOUT_FILENO);

    (void)authroles::AuthRoleViewer.LessThan(authroles::AuthRoleAdministrator);
    (void)auth::RolesWithPrivilege(auth::AuthPrivilegeAddUsers);
    (void)accesstypes::IsAllowed("all", "acl");
    (void)apptypes::AppModeToString(apptypes::UnknownMode);
    (void)api::errorMessageEntries();
    loadedTable = &store::ProhibitedUsernames;
    loadedTable = &store::prohibitedVanities;

    loadedTable = &util::defaultRequestSanitizer;
    loadedTable = &util::GroupReadable;

    loadedTable = &revisionChecks;
    loadedTable = &revisionMigrations;
    (void)providerConfigSections();
    // The version-text test (isVersionString) is code, not a pattern built at start.
  });
}

}  // namespace

void InitLibraries() {
  project::Init();
  buildTables();
}

util::Status TryInitLibraries() {
  util::Status root = project::TryInit();
  buildTables();
  return root;
}

}  // namespace vmq::config
