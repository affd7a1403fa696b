/*
 * Turns the Launcher settings into configuration files on disk and a client that matches them. The
 * directory is opened first, the files are generated into it, and the client comes last because it
 * takes its cookie key and certificate paths from the generated configuration. The first step that
 * fails ends the call with its message, and files written by then are not removed here.
 */
#include "config/runtime/launcher.h"

#include "config/resolution/encrypted.h"
#include "launcher_manager/config_manager.h"
#include "project/project.h"

namespace vmq::config {
namespace {

launcher_manager::LauncherConfiguration newLocal(const LauncherConfig& l) {
  return launcher_manager::NewLocalLauncherConfiguration(project::Root(), l.Port, l.User,
                                                         l.Group, l.Unprivileged, l.Debug);
}

launcher_manager::LauncherConfiguration newKubernetes(const LauncherConfig& l, const TokenDecrypter& decrypt) {
  // Calling an empty std::function throws, so it is tested first.
  std::string token = decrypt ? decrypt(l.KubernetesAuthToken) : l.KubernetesAuthToken.String();
  return launcher_manager::NewKubernetesLauncherConfiguration(
      project::Root(), l.Port, l.User, l.Group, l.Unprivileged, l.Debug, l.KubernetesAPIURL,
      token, l.KubernetesNamespace, l.KubernetesSSLVerification, l.KubernetesProfilesConfig);
}

}  // namespace

TokenDecrypter keySourceDecrypter(std::shared_ptr<util::crypt::KeySource> key) {
  // The lambda holds its own share of the key source, so the decrypter keeps working after the
  // caller drops its pointer.
  return [key = std::move(key)](const EncryptedString& s) { return TryDecrypt(s, key); };
}

util::Result<LauncherConfigurations> CreateLauncherConfigurations(const LauncherConfig& launcher,
                                                                  const TokenDecrypter& decrypt) {
  auto dir = launcher_manager::OpenConfigDirectory(launcher.ConfigDir, launcher.User);
  if (!dir) {
    return util::Fail("The directory specified in Launcher.ConfigDir could not be created or accessed: %s",
                      dir.error().Message());
  }
  // Looked up before any file is generated, so a failure here leaves no new files.
  auto host = launcher_manager::HostName();
  if (!host) return util::Fail(host.error());

  auto conf = launcher.Kubernetes ? newKubernetes(launcher, decrypt) : newLocal(launcher);
  auto file = conf.GenerateFiles(launcher.SecureLauncher, *dir);
  if (!file) return util::Fail("Unable to generate launcher configuration files: %s", file.error().Message());
  // A reference into conf, which must stay in place until the client is made.
  const launcher_manager::LauncherServerConfig& server = conf.Launcher.Server;
  auto client = launcher::NewClient(launcher.User, server.SecureCookieKeyFile, server.CACertificateFile);
  if (!client) return util::Fail("Unable to create the launcher client: %s", client.error().Message());

  LauncherConfigurations out;
  out.launcherClientConfig = launcher::Config{
      .URL = util::Sprintf("%s://%s:%d", launcher.SecureLauncher ? "https" : "http", *host, launcher.Port),
      .Cluster = launcher.Cluster(),
      .TraceNewJobs = launcher.TraceNewJobs};
  out.launcherClient = std::move(*client);
  out.launcherServerConfigFileName = std::move(*file);
  return out;
}

}  // namespace vmq::config
