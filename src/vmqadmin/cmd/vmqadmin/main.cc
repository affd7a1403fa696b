// vmqadmin, the administrator's command for the server's configuration.
#include <cstdio>
#include <string>
#include <vector>

#include "config/startup/init.h"
#include "util/fd.h"
#include "vmqadmin/vmqadmin.h"

int main(int argc, char** argv) {
  // Closed standard streams would be taken by the first files we open.
  if (!vmq::util::EnsureStandardDescriptors()) return 1;
  vmq::config::InitLibraries();
  const int status = vmq::vmqadmin::Run(std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
  return status;
}
