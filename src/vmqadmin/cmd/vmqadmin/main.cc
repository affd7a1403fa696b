// vmqadmin, the administrator's command for the server's configuration.
#include <cstdio>
#include <string>
#include <vector>

#include "config/init.h"
#include "vmqadmin/vmqadmin.h"

int main(int argc, char** argv) {
  vmq::config::InitLibraries();
  const int status = vmq::vmqadmin::Run(std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
  return status;
}
