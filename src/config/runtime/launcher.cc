#include "config/runtime/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "config/resolution/encrypted.h"
#include "launcher_manager/config_manager.h"
#include "project/project.h"
#include "util/files.h"

namespace vmq::config {
namespace {

util::Result<std::string> hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return util::Fail(util::SysError("hostname", errno));
  return std::string(buf);
}

launcher_manager::LauncherConfiguration newLocal(const LauncherConfig& l) {
  return launcher_manager::NewLocalLauncherConfiguration(project::Root(), l.Port, l.User,
                                                         l.Group, l.Unprivileged, l.Debug);
}

launcher_manager::LauncherConfiguration newKubernetes(const LauncherConfig& l, const TokenDecrypter& decrypt) {
  std::string token = decrypt ? decrypt(l.KubernetesAuthToken) : l.KubernetesAuthToken.String();
  return launcher_manager::NewKubernetesLauncherConfiguration(
      project::Root(), l.Port, l.User, l.Group, l.Unprivileged, l.Debug, l.KubernetesAPIURL,
      token, l.KubernetesNamespace, l.KubernetesSSLVerification, l.KubernetesProfilesConfig);
}

}  // namespace

TokenDecrypter keySourceDecrypter(std::shared_ptr<util::crypt::KeySource> key) {
  return [key = std::move(key)](const EncryptedString& s) { return TryDecrypt(s, key); };
}

util::Result<LauncherConfigurations> CreateLauncherConfigurations(const LauncherConfig& launcher,
                                                                  const TokenDecrypter& decrypt) {
  // Opened once, without following another account's links; every file is written relative
  // to it.
  auto dir = util::OpenOrMakeDirectory(launcher.ConfigDir, 0750, launcher.User);
  if (!dir) {
    return util::Fail("The directory specified in Launcher.ConfigDir could not be created or accessed: %s",
                      dir.error().Message());
  }
  auto host = hostname();
  if (!host) return util::Fail(host.error());

  auto generated = [&]() -> util::Result<std::pair<launcher_manager::LauncherConfiguration, std::string>> {
    auto conf = launcher.Kubernetes ? newKubernetes(launcher, decrypt) : newLocal(launcher);
    if (launcher.SecureLauncher) {
      if (auto s = conf.SecureLauncher(true, true, *dir); !s) return util::Fail(s.error());
    }
    auto file = conf.WriteFiles(*dir);
    if (!file) return util::Fail(file.error());
    return std::pair{std::move(conf), std::move(*file)};
  }();
  if (!generated) {
    return util::Fail("Unable to generate launcher configuration files: %s", generated.error().Message());
  }
  const launcher_manager::LauncherServerConfig& server = generated->first.Launcher.Server;
  auto client = launcher::NewClient(launcher.User, server.SecureCookieKeyFile, server.CACertificateFile);
  if (!client) return util::Fail("Unable to create the launcher client: %s", client.error().Message());

  LauncherConfigurations out;
  out.launcherClientConfig = launcher::Config{
      .URL = util::Sprintf("%s://%s:%d", launcher.SecureLauncher ? "https" : "http", *host, launcher.Port),
      .Cluster = launcher.Cluster(),
      .TraceNewJobs = launcher.TraceNewJobs};
  out.launcherClient = std::move(*client);
  out.launcherServerConfigFileName = std::move(generated->second);
  return out;
}

}  // namespace vmq::config
