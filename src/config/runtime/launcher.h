// The launcher's configuration directory, files and client, made from the Launcher settings.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/schema/settings.h"
#include "launcher/client.h"
#include "launcher/config.h"
#include "util/crypt/key_source.h"
#include "util/error.h"

namespace vmq::config {

// The results of CreateLauncherConfigurations.
struct LauncherConfigurations {
  launcher::Config launcherClientConfig;               // URL "<scheme>://<host name>:<Port>"
  std::unique_ptr<launcher::Client> launcherClient;    // signs every request
  std::string launcherServerConfigFileName;            // ConfigDir/"launcher.conf"
};

// TokenDecrypter returns the text to use for a secret setting; the server passes
// EncryptedString's TryDecrypt with the configuration's key source.
using TokenDecrypter = std::function<std::string(const EncryptedString&)>;

// keySourceDecrypter is that decrypter: TryDecrypt with the key source (absent: as configured).
TokenDecrypter keySourceDecrypter(std::shared_ptr<util::crypt::KeySource> key);

// CreateLauncherConfigurations turns the settings into the launcher's configuration for the
// local or Kubernetes cluster, has launcher_manager open ConfigDir (made 0750, owned by User,
// when missing; never through another account's link) and write the files there (with TLS and
// the secure cookie when SecureLauncher is set), and creates the client. Each call regenerates
// the files. Without a decrypter the token is used as configured.
util::Result<LauncherConfigurations> CreateLauncherConfigurations(const LauncherConfig& launcher,
                                                                  const TokenDecrypter& decrypt = {});

}  // namespace vmq::config
