// The job launcher's configuration files: "launcher.conf" and the plugin file of its cluster
// type, optionally with TLS material and the shared secure-cookie key.
#pragma once

#include <memory>
#include <string>

#include "util/error.h"
#include "util/files.h"

namespace vmq::launcher_manager {

struct LauncherClusterConfig {
  std::string Name;
  std::string LauncherType;
  std::string Exe;
  std::string ConfigFile;  // full path of the plugin file, set by WriteFiles
};

// LauncherType is the cluster type, "local" or "kubernetes".
class LauncherType {
 public:
  explicit LauncherType(std::string type) : type_(std::move(type)) {}
  const std::string& String() const { return type_; }
  // Name is the type with its first letter capitalised ("Local").
  std::string Name() const;
  // Executable is "<root>/ext/velmora-<type>-launcher".
  std::string Executable(const std::string& root) const;
  LauncherClusterConfig NewClusterConfig(const std::string& root) const;

 private:
  std::string type_;
};

inline const LauncherType LocalLauncher{"local"};
inline const LauncherType KubernetesLauncher{"kubernetes"};

// Fields hold the texts written to the file; an empty text or a zero integer is left out.
struct LauncherServerConfig {
  std::string Address;
  std::string Port;
  std::string ServerUser;
  std::string AdminGroup;
  std::string EnableDebugLogging;
  std::string ScratchPath;
  std::string EnableSSL;
  std::string CertificateFile;
  std::string CertificateKeyFile;
  std::string SecureCookieKeyFile;
  std::string Unprivileged;
  std::string AuthorizationEnabled;
  long RequestTimeoutSeconds = 0;
  long ThreadPoolSize = 0;
  // The root certificate, for the launcher client; never written into a file.
  std::string CACertificateFile;
};

struct LauncherConfig {
  LauncherServerConfig Server;
  LauncherClusterConfig Cluster;
  // writeToFile renders the main file.
  void writeToFile(std::string& out) const;
};

class PluginConfig {
 public:
  virtual ~PluginConfig() = default;
  // writeToFile renders the plugin file.
  virtual void writeToFile(std::string& out) const = 0;
};

struct LocalPluginConfig : PluginConfig {
  std::string RSandboxPath;
  std::string EnableDebugLogging;
  std::string UnprivilegedMode;
  std::string SaveUnspecifiedOutput;
  std::string VerifySSLCerts;
  void writeToFile(std::string& out) const override;
};

struct KubernetesPluginConfig : PluginConfig {
  std::string ServerUser;
  long ThreadPoolSize = 0;
  std::string EnableDebugLogging;
  std::string ScratchPath;
  long JobExpiryHours = 0;
  std::string ProfileConfig;
  std::string ApiURL;
  std::string AuthToken;
  std::string KubernetesNamespace;
  std::string VerifySSLCerts;
  std::string CertificateAuthority;
  long WatchTimeoutSeconds = 0;
  long FetchLimit = 0;
  void writeToFile(std::string& out) const override;
};

class LauncherConfiguration {
 public:
  LauncherConfiguration(std::string quorbitRoot, LauncherConfig launcher,
                        std::unique_ptr<PluginConfig> plugin)
      : quorbitRoot(std::move(quorbitRoot)), Launcher(std::move(launcher)), Plugin(std::move(plugin)) {}

  // SecureLauncher adds TLS (a new root authority and host certificate for this machine's host
  // name, in securityDir) and/or the secure cookie (securityDir/"secure-cookie-key", a random
  // UUID kept across runs). TLS is set up first. Nothing is rolled back on failure.
  // An existing cookie key is kept, untouched, only when it is a regular file with one link that
  // root or the server user owns; anything else at its name is replaced by a new key.
  util::Status SecureLauncher(bool useSSL, bool useSecureCookie, const std::string& securityDir);
  // The same in the directory already open (util::OpenDirectory).
  util::Status SecureLauncher(bool useSSL, bool useSecureCookie, const util::DirHandle& securityDir);

  // WriteFiles writes the plugin file "launcher.<type>.conf" and then "launcher.conf" into
  // configDir (0600, owned by the server user and its primary group) and returns the path of
  // "launcher.conf". Every file of the launcher is a new one, made under a temporary name in
  // the directory and renamed over whatever stood at its name, which is never written through.
  util::Result<std::string> WriteFiles(const std::string& configDir);
  util::Result<std::string> WriteFiles(const util::DirHandle& configDir);

  // GenerateFiles secures the launcher in configDir when secure is set (TLS and the secure
  // cookie) and then writes its files there; returns the path of "launcher.conf".
  util::Result<std::string> GenerateFiles(bool secure, const util::DirHandle& configDir);

  std::string quorbitRoot;
  LauncherConfig Launcher;
  std::unique_ptr<PluginConfig> Plugin;

 private:
  util::Status setUpSSL(const util::DirHandle& securityDir);
  util::Status setUpSecureCookies(const util::DirHandle& securityDir);
};

LauncherConfiguration NewLocalLauncherConfiguration(const std::string& quorbitRoot, int64_t port,
                                                    const std::string& user,
                                                    const std::string& group, bool unprivileged,
                                                    bool debug);

LauncherConfiguration NewKubernetesLauncherConfiguration(
    const std::string& quorbitRoot, int64_t port, const std::string& user, const std::string& group,
    bool unprivileged, bool debug, const std::string& apiURL, const std::string& authToken,
    const std::string& namespace_, bool sslVerification, const std::string& launcherProfilesConf);

// OpenConfigDirectory opens the launcher's configuration directory once, making what is missing
// (0750, owned by user), without following a symbolic link that an account other than root owns
// (util::OpenOrMakeDirectory): the launcher's files are then written relative to it.
util::Result<util::DirHandle> OpenConfigDirectory(const std::string& path, const std::string& user);

// HostName is this machine's host name, which the launcher's certificate names.
util::Result<std::string> HostName();

// NewUUID returns a random version-4 UUID in its 36-character lower-case form.
util::Result<std::string> NewUUID();

}  // namespace vmq::launcher_manager
