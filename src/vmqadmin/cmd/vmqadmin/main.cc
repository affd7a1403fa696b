// vmqadmin, the administrator's command for the server's configuration.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "config/startup/init.h"
#include "util/fd.h"
#include "vmqadmin/vmqadmin.h"

int main(int argc, char** argv) {
  // Closed standard streams would be taken by the first files we open.
  if (!vmq::util::EnsureStandardDescriptors()) return 1;
  vmq::config::InitLibraries();
  const int status = vmq::vmqadmin::Run(std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // What _Exit skips includes the leak check that AddressSanitizer runs at exit.
  __lsan_do_leak_check();
#endif
  // What the command writes has reached the kernel by now (its files are written through
  // descriptors and synced, the streams flushed above): ending here spares the process freeing
  // what it read, and OpenSSL's clean-up, which the kernel's teardown does at once.
  std::_Exit(status);
}
