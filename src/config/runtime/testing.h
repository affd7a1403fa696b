// Helpers of the runtime's tests: what resolving and installing may change in the process.
#pragma once

#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "auth/privilege.h"
#include "config/schema/config.h"
#include "config/schema/global.h"
#include "debug/region.h"
#include "store/api_key.h"
#include "util/request_sanitizer.h"

namespace vmq::config {

// ProcessState is what a resolution may change in the process beyond its record, read without
// changing it: the debug regions, the stack dump, the role table, the request sanitizer's
// headers (which of the probe names it holds), the cost HashAPIKey takes when a record of cost 7
// is installed, and the umask.
struct ProcessState {
  std::vector<std::string> regions;
  bool stackDump = false;
  std::vector<std::string> roles;
  std::vector<std::string> headers;
  int bcryptCost = 0;
  std::string umask;

  static ProcessState Now(const std::vector<std::string>& probeHeaders) {
    ProcessState st;
    for (const std::string& name : debug::GetRegionNames()) {
      if (debug::IsRegionEnabled(debug::GetRegion(name))) st.regions.push_back(name);
    }
    struct sigaction sa{};
    sigaction(SIGUSR1, nullptr, &sa);
    st.stackDump = sa.sa_handler != SIG_DFL;
    for (int p = 0; p < auth::kAuthPrivilegeCount; p++) {
      const auto privilege = static_cast<auth::AuthPrivilege>(p);
      std::string line(auth::AuthPrivilegeName(privilege));
      if (const auto* roles = auth::RolesWithPrivilege(privilege)) {
        for (const auto& r : *roles) line += " " + r.String();
      }
      st.roles.push_back(line);
    }
    if (util::defaultRequestSanitizer.HasHeaders()) st.headers.push_back("(some)");
    for (const std::string& h : probeHeaders) {
      if (util::defaultRequestSanitizer.HasHeader(h)) st.headers.push_back(h);
    }
    const std::shared_ptr<const Configuration> installed = Config();
    auto probe = std::make_shared<Configuration>();
    probe->Authentication.APIKeyBcryptCost = 7;
    SetConfig(probe);
    st.bcryptCost = store::BcryptCost();
    SetConfig(installed);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Umask:")) st.umask = line;
    }
    return st;
  }

  // Text is all of it, one line each, to compare.
  std::string Text() const {
    std::string out = "regions:";
    for (const std::string& r : regions) out += " " + r;
    out += stackDump ? "\nstack dump installed" : "\nno stack dump";
    for (const std::string& r : roles) out += "\n" + r;
    out += "\nheaders:";
    for (const std::string& h : headers) out += " " + h;
    return out + "\nbcrypt cost " + std::to_string(bcryptCost) + "\n" + umask + "\n";
  }
};

}  // namespace vmq::config
