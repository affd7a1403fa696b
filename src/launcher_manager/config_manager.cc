#include "launcher_manager/config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "launcher_manager/ca.h"
#include "launcher_manager/util.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/path.h"
#include "util/random.h"

namespace vmq::launcher_manager {
namespace {

constexpr char kSecureCookieKeyFile[] = "secure-cookie-key";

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

// writeConfigFile puts content at configDir/name for the server user: a new file, owner-only
// from its creation (the plugin file may hold the cluster's access token). The file is written
// also when the user is unknown, and then the lookup's error returned.
util::Result<std::string> writeConfigFile(const util::DirHandle& configDir, const std::string& name,
                                          const std::string& serverUser, const std::string& content) {
  auto ids = GetUsernameIds(serverUser);
  const std::optional<Ids> to = ids ? std::optional<Ids>(*ids) : std::nullopt;
  if (auto s = util::WriteFileAtomicAt(configDir, name, content, ownerOnlyMode, util::Replace::kYes, to); !s) {
    return util::Fail(s.error());
  }
  if (!ids) return util::Fail(ids.error());
  return util::JoinPath(configDir.path, name);
}

enum class Found { kNothing, kKey, kOther };

// existingKey looks at what stands at the key's name. A key is kept only as a regular file with
// one link that root or the server user owns: a link, a FIFO, a second name of some other file
// or a file another account planted is no key of the launcher's, and neither is an empty file
// (an interrupted write of an earlier version), under which anyone could sign. A key is given
// to ids.
util::Result<Found> existingKey(const util::DirHandle& dir, const std::string& path, Ids ids) {
  // O_NONBLOCK: a FIFO at the name must not hold the open up.
  util::UniqueFd f(openat(dir.fd.Get(), kSecureCookieKeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.Valid()) {
    if (errno == ENOENT) return Found::kNothing;
    if (errno == ELOOP) return Found::kOther;
    return util::Fail("cannot open %s for reading: %s", path, util::ErrnoText(errno));
  }
  struct stat st {};
  if (fstat(f.Get(), &st) != 0) return util::Fail(util::SysError("stat " + path, errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size == 0 || (st.st_uid != 0 && st.st_uid != ids.uid)) {
    return Found::kOther;
  }
  if (auto s = updateFileAccess(f.Get(), path, ids); !s) return util::Fail(s.error());
  return Found::kKey;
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
  if (!useSSL && !useSecureCookie) return {};
  if (securityDir.empty()) {
    return util::Fail("Securing the launcher in any way requires a directory to put related files in.");
  }
  auto dir = util::OpenDirectory(securityDir);
  if (!dir) return util::Fail(dir.error());
  return SecureLauncher(useSSL, useSecureCookie, *dir);
}

util::Status LauncherConfiguration::SecureLauncher(bool useSSL, bool useSecureCookie,
                                                   const util::DirHandle& securityDir) {
  if ((useSSL || useSecureCookie) && securityDir.path.empty()) {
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

util::Status LauncherConfiguration::setUpSSL(const util::DirHandle& securityDir) {
  auto host = HostName();
  if (!host) return util::Fail(host.error());
  auto ca = NewRootCA(securityDir.path, Launcher.Server.ServerUser);
  if (!ca) return util::Fail(ca.error());
  auto files = ca->NewSignedCertificate(*host, securityDir);
  if (!files) return util::Fail(files.error());
  Launcher.Server.EnableSSL = "1";
  Launcher.Server.CertificateKeyFile = files->keyFile;
  Launcher.Server.CertificateFile = files->certFile;
  Launcher.Server.CACertificateFile = files->rootFile;
  return {};
}

util::Status LauncherConfiguration::setUpSecureCookies(const util::DirHandle& securityDir) {
  Launcher.Server.AuthorizationEnabled = "1";
  const std::string path = util::JoinPath(securityDir.path, kSecureCookieKeyFile);
  auto ids = GetUsernameIds(Launcher.Server.ServerUser);
  if (!ids) return util::Fail(ids.error());
  for (int attempt = 0;; attempt++) {
    auto found = existingKey(securityDir, path, *ids);
    if (!found) return util::Fail(found.error());
    if (*found == Found::kKey) break;
    auto uuid = NewUUID();
    if (!uuid) return util::Fail(uuid.error());
    // The key appears whole or not at all, and never replaces one that a second run put there
    // first: every run then shares the one key. What is no key is replaced, never opened.
    const util::Replace replace = *found == Found::kNothing ? util::Replace::kNo : util::Replace::kYes;
    auto made = util::WriteFileAtomicAt(securityDir, kSecureCookieKeyFile, *uuid, ownerOnlyMode, replace, *ids);
    explicit_bzero(uuid->data(), uuid->size());
    if (made) break;
    if (made.error().Errno() != EEXIST || attempt == 3) {
      return util::Fail("cannot create %s: %s", path, util::ErrnoText(made.error().Errno()));
    }
  }
  Launcher.Server.SecureCookieKeyFile = path;
  return {};
}

util::Result<std::string> LauncherConfiguration::GenerateFiles(bool secure, const util::DirHandle& configDir) {
  if (secure) {
    if (auto s = SecureLauncher(true, true, configDir); !s) return util::Fail(s.error());
  }
  return WriteFiles(configDir);
}

util::Result<std::string> LauncherConfiguration::WriteFiles(const std::string& configDir) {
  auto dir = util::OpenDirectory(configDir);
  if (!dir) return util::Fail(dir.error());
  return WriteFiles(*dir);
}

util::Result<std::string> LauncherConfiguration::WriteFiles(const util::DirHandle& configDir) {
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

util::Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return util::Fail(util::SysError("hostname", errno));
  return std::string(buf);
}

util::Result<util::DirHandle> OpenConfigDirectory(const std::string& path, const std::string& user) {
  return util::OpenOrMakeDirectory(path, 0750, user);
}

}  // namespace vmq::launcher_manager
