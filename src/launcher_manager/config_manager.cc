#include "launcher_manager/config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "launcher_manager/ca.h"
#include "launcher_manager/util.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/path.h"
#include "util/random.h"

namespace vmq::launcher_manager {
namespace {

std::string flag(bool b) { return b ? "1" : "0"; }

void line(std::string& out, const char* key, const std::string& value) {
  if (value.empty()) return;
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

void line(std::string& out, const char* key, long value) {
  if (value != 0) line(out, key, std::to_string(value));
}

// updateFileAccess gives the open file to the ids, then sets it to owner-only.
util::Status updateFileAccess(int fd, const std::string& path, Ids ids) {
  if (fchown(fd, ids.uid, ids.gid) != 0) return util::Fail(util::SysError("chown " + path, errno));
  if (fchmod(fd, ownerOnlyMode) != 0) return util::Fail(util::SysError("chmod " + path, errno));
  return {};
}

util::Result<std::string> hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return util::Fail(util::SysError("hostname", errno));
  return std::string(buf);
}

// writeConfigFile renders into configDir/name and gives the file to the server user.
util::Result<std::string> writeConfigFile(const std::string& configDir, const std::string& name,
                                          const std::string& serverUser,
                                          const std::string& content) {
  std::string path = util::JoinPath(configDir, name);
  // Owner-only before anything is written, also when an earlier file was open to others: the
  // plugin file may hold the cluster's access token.
  util::UniqueFd f(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnlyMode));
  if (!f.Valid()) return util::Fail(util::SysError("open " + path, errno));
  if (fchmod(f.Get(), ownerOnlyMode) != 0) return util::Fail(util::SysError("chmod " + path, errno));
  if (auto s = util::WriteAll(f.Get(), content, path); !s) return util::Fail(s.error());
  auto ids = GetUsernameIds(serverUser);
  if (!ids) return util::Fail(ids.error());
  if (auto s = updateFileAccess(f.Get(), path, *ids); !s) return util::Fail(s.error());
  return path;
}

LauncherConfig newLauncherConfig(const LauncherType& type, const std::string& root, int64_t port,
                                 const std::string& user, const std::string& group,
                                 bool unprivileged, bool debug) {
  LauncherConfig c;
  c.Server.Address = "0.0.0.0";
  c.Server.Port = std::to_string(port);
  c.Server.ServerUser = user;
  c.Server.AdminGroup = group;
  c.Server.EnableDebugLogging = flag(debug);
  c.Server.Unprivileged = flag(unprivileged);
  c.Server.AuthorizationEnabled = "0";
  c.Cluster = type.NewClusterConfig(root);
  return c;
}

}  // namespace

std::string LauncherType::Name() const {
  std::string name = type_;
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string LauncherType::Executable(const std::string& root) const {
  return util::Sprintf("%s/ext/velmora-%s-launcher", root, type_);
}

LauncherClusterConfig LauncherType::NewClusterConfig(const std::string& root) const {
  return LauncherClusterConfig{.Name = Name(), .LauncherType = type_, .Exe = Executable(root), .ConfigFile = ""};
}

void LauncherConfig::writeToFile(std::string& out) const {
  const LauncherServerConfig& s = Server;
  out += "\n[server]\n";
  line(out, "address", s.Address);
  line(out, "port", s.Port);
  line(out, "server-user", s.ServerUser);
  line(out, "admin-group", s.AdminGroup);
  line(out, "enable-debug-logging", s.EnableDebugLogging);
  line(out, "scratch-path", s.ScratchPath);
  line(out, "enable-ssl", s.EnableSSL);
  line(out, "certificate-file", s.CertificateFile);
  line(out, "certificate-key-file", s.CertificateKeyFile);
  line(out, "secure-cookie-key-file", s.SecureCookieKeyFile);
  line(out, "unprivileged", s.Unprivileged);
  line(out, "authorization-enabled", s.AuthorizationEnabled);
  line(out, "request-timeout-seconds", s.RequestTimeoutSeconds);
  line(out, "thread-pool-size", s.ThreadPoolSize);
  out += "\n[cluster]\n";
  line(out, "name", Cluster.Name);
  line(out, "type", Cluster.LauncherType);
  line(out, "exe", Cluster.Exe);
  line(out, "config-file", Cluster.ConfigFile);
}

void LocalPluginConfig::writeToFile(std::string& out) const {
  out += '\n';
  line(out, "rsandbox-path", RSandboxPath);
  line(out, "enable-debug-logging", EnableDebugLogging);
  line(out, "unprivileged-mode", UnprivilegedMode);
  line(out, "save-unspecified-output", SaveUnspecifiedOutput);
  line(out, "verify-ssl-certs", VerifySSLCerts);
}

void KubernetesPluginConfig::writeToFile(std::string& out) const {
  out += '\n';
  line(out, "server-user", ServerUser);
  line(out, "thread-pool-size", ThreadPoolSize);
  line(out, "enable-debug-logging", EnableDebugLogging);
  line(out, "scratch-path", ScratchPath);
  line(out, "job-expiry-hours", JobExpiryHours);
  line(out, "profile-config", ProfileConfig);
  line(out, "api-url", ApiURL);
  line(out, "auth-token", AuthToken);
  line(out, "kubernetes-namespace", KubernetesNamespace);
  line(out, "verify-ssl-certs", VerifySSLCerts);
  line(out, "certificate-authority", CertificateAuthority);
  line(out, "watch-timeout-seconds", WatchTimeoutSeconds);
  line(out, "fetch-limit", FetchLimit);
}

LauncherConfiguration NewLocalLauncherConfiguration(const std::string& quorbitRoot, int64_t port,
                                                    const std::string& user,
                                                    const std::string& group, bool unprivileged,
                                                    bool debug) {
  auto plugin = std::make_unique<LocalPluginConfig>();
  plugin->RSandboxPath = util::Sprintf("%s/ext/rsandbox", quorbitRoot);
  plugin->EnableDebugLogging = flag(debug);
  return LauncherConfiguration(
      quorbitRoot, newLauncherConfig(LocalLauncher, quorbitRoot, port, user, group, unprivileged, debug),
      std::move(plugin));
}

LauncherConfiguration NewKubernetesLauncherConfiguration(
    const std::string& quorbitRoot, int64_t port, const std::string& user, const std::string& group,
    bool unprivileged, bool debug, const std::string& apiURL, const std::string& authToken,
    const std::string& namespace_, bool sslVerification, const std::string& launcherProfilesConf) {
  auto plugin = std::make_unique<KubernetesPluginConfig>();
  plugin->ServerUser = user;
  plugin->EnableDebugLogging = flag(debug);
  plugin->ApiURL = apiURL;
  plugin->AuthToken = authToken;
  plugin->KubernetesNamespace = namespace_;
  plugin->VerifySSLCerts = flag(sslVerification);
  plugin->ProfileConfig = launcherProfilesConf;
  return LauncherConfiguration(
      quorbitRoot,
      newLauncherConfig(KubernetesLauncher, quorbitRoot, port, user, group, unprivileged, debug),
      std::move(plugin));
}

util::Result<std::string> NewUUID() {
  unsigned char b[16];
  if (auto st = util::RandomBytes(b, sizeof b); !st) return util::Fail(st.error());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

util::Status LauncherConfiguration::SecureLauncher(bool useSSL, bool useSecureCookie,
                                                   const std::string& securityDir) {
  if ((useSSL || useSecureCookie) && securityDir.empty()) {
    return util::Fail("Securing the launcher in any way requires a directory to put related files in.");
  }
  if (useSSL) {
    if (auto s = setUpSSL(securityDir); !s) return s;
  }
  if (useSecureCookie) {
    if (auto s = setUpSecureCookies(securityDir); !s) return s;
  }
  return {};
}

util::Status LauncherConfiguration::setUpSSL(const std::string& securityDir) {
  auto host = hostname();
  if (!host) return util::Fail(host.error());
  auto ca = NewRootCA(securityDir, Launcher.Server.ServerUser);
  if (!ca) return util::Fail(ca.error());
  auto files = ca->NewSignedCertificate(*host);
  if (!files) return util::Fail(files.error());
  Launcher.Server.EnableSSL = "1";
  Launcher.Server.CertificateKeyFile = files->keyFile;
  Launcher.Server.CertificateFile = files->certFile;
  Launcher.Server.CACertificateFile = files->rootFile;
  return {};
}

util::Status LauncherConfiguration::setUpSecureCookies(const std::string& securityDir) {
  Launcher.Server.AuthorizationEnabled = "1";
  std::string path = util::JoinPath(securityDir, "secure-cookie-key");
  auto exists = FileExists(path);
  if (!exists) return util::Fail(exists.error());
  auto ids = GetUsernameIds(Launcher.Server.ServerUser);
  if (!ids) return util::Fail(ids.error());
  if (!*exists) {
    auto uuid = NewUUID();
    if (!uuid) return util::Fail(uuid.error());
    // The key appears whole or not at all, and never replaces one that a second run put there
    // first: every run then shares the one key.
    auto made = util::WriteFileAtomic(path, *uuid, ownerOnlyMode, util::Replace::kNo);
    if (!made && made.error().Errno() != EEXIST) {
      return util::Fail("cannot create %s: %s", path, util::ErrnoText(made.error().Errno()));
    }
  }
  util::UniqueFd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.Valid()) return util::Fail("cannot open %s for reading: %s", path, util::ErrnoText(errno));
  if (auto s = updateFileAccess(f.Get(), path, *ids); !s) return s;
  Launcher.Server.SecureCookieKeyFile = path;
  return {};
}

util::Result<std::string> LauncherConfiguration::WriteFiles(const std::string& configDir) {
  std::string pluginContent;
  Plugin->writeToFile(pluginContent);
  auto plugin = writeConfigFile(configDir, util::Sprintf("launcher.%s.conf", Launcher.Cluster.LauncherType),
                                Launcher.Server.ServerUser, pluginContent);
  if (!plugin) return util::Fail(plugin.error());
  Launcher.Cluster.ConfigFile = *plugin;
  std::string mainContent;
  Launcher.writeToFile(mainContent);
  return writeConfigFile(configDir, "launcher.conf", Launcher.Server.ServerUser, mainContent);
}

}  // namespace vmq::launcher_manager
