#include "config/schema/config.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "config/schema/global.h"
#include "config/schema/ini_reader.h"
#include "config/schema/path_variables.h"
#include "config/schema/services.h"
#include "config/schema/setting_keys.h"
#include "project/project.h"
#include "util/files.h"
#include "util/log.h"
#include "util/process.h"

namespace vmq::config {
namespace {

// kMaxCommandOutput bounds what a program run for the configuration may print (git --version
// prints one line).
constexpr std::size_t kMaxCommandOutput = std::size_t{1} << 20;

class systemOutputter final : public outputter {
 public:
  systemOutputter(std::string name, std::vector<std::string> args) : name_(std::move(name)), args_(std::move(args)) {}

  util::Result<std::string> Output() override {
    auto got = util::GetOutput(
        {.program = name_, .args = args_, .stdinFd = util::kDevNull, .stderrFd = util::kDevNull}, kMaxCommandOutput);
    if (!got) return util::Fail(got.error());
    if (auto ended = got->status.AsStatus(); !ended) return util::Fail(ended.error());
    return std::move(got->text);
  }

 private:
  std::string name_;
  std::vector<std::string> args_;
};

class systemExecer final : public execer {
 public:
  std::unique_ptr<outputter> Command(std::string name, std::vector<std::string> args) override {
    return std::make_unique<systemOutputter>(std::move(name), std::move(args));
  }
  util::Result<std::string> LookPath(const std::string& name) override { return util::LookPath(name); }
};

// randomText is a letter followed by n-1 letters or digits, from the kernel's random source.
std::string randomText(size_t n) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char buf[64];
    ssize_t got = getrandom(buf, sizeof buf, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      util::Fatalf("Unable to read random bytes: %s", util::ErrnoText(errno));
    }
    for (ssize_t i = 0; i < got && out.size() < n; i++) {
      std::string_view set = out.empty() ? letters : alnum;
      // Reject the top of the byte range so every character is equally likely.
      unsigned limit = 256 - 256 % set.size();
      if (buf[i] < limit) out += set[buf[i] % set.size()];
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<execer> NewSystemExecer() { return std::make_shared<systemExecer>(); }

logger::Logger& Services::Log() const {
  static logger::StandardLogger standard;
  return logger ? *logger : standard;
}

execer& Services::Exec() const {
  static systemExecer system;
  return exe ? *exe : system;
}

std::string getNodeName() {
  if (const char* v = std::getenv("VELMORA_QUORBIT_NODE_NAME")) return v;
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

Configuration::Configuration() : reloadLock_(std::make_shared<util::SharedMutex>()) {}

Configuration NewConfiguration() {
  Configuration cfg;
  for (const SectionInfo& s : Schema()) {
    if (s.named) continue;
    if (auto st = ApplyDefaults(s, s.Find(cfg, "")); !st) util::FatalLine(st.error().Message());
  }
  const SectionInfo& sched = Section(SectionId::Scheduler);
  if (auto st = ApplyDefaults(sched, sched.Ensure(cfg, "")); !st) util::FatalLine(st.error().Message());
  return cfg;
}

util::Result<std::string> readConfigFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return util::Fail(util::SysError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return util::Fail(util::SysError("read " + path, EISDIR));
  // A device, a FIFO or a huge file named by mistake must not hang or exhaust the process.
  return util::ReadRegularFile(path, kMaxConfigFileSize);
}

util::Result<std::int64_t> Configuration::LoadFromFile(const std::string& path) {
  auto text = readConfigFile(path);
  if (!text) return util::Fail(text.error());
  if (auto r = ReadConfigText(*this, *text); !r) return util::Fail(r.error());
  // The size of what was read: the file may have changed since its status was taken.
  return static_cast<std::int64_t>(text->size());
}

util::Result<std::int64_t> Configuration::LoadFromFile(const std::string& path, ReadSink& sink) {
  auto text = readConfigFile(path);
  if (!text) return util::Fail(text.error());
  const size_t size = text->size();
  const std::string* kept = sink.KeepText(std::move(*text));
  ReadConfigText(*this, kept ? *kept : *text, sink);
  return static_cast<std::int64_t>(size);
}

util::Status Configuration::LoadFromText(std::string_view text) { return ReadConfigText(*this, text); }

util::Status Configuration::LoadFromText(std::string_view text, ReadSink& sink) {
  ReadConfigText(*this, text, sink);
  return {};
}

std::string Configuration::expandPath(std::string_view raw) {
  std::string out = ExpandPathVariables(raw, [](std::string_view name) -> std::optional<std::string_view> {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::optional<std::string_view>(v) : std::nullopt;
  });
  if (out.empty()) return out;
  if (out.front() == '/') return out;
  return project::Path(out);
}

util::Result<std::string> Configuration::resolveFile(std::string_view raw, bool mustExist) const {
  if (raw.empty()) return std::string();
  std::string path = expandPath(raw);
  if (mustExist) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      return util::Fail("The file '%s' (resolved to %s) does not exist.", raw, path);
    }
  }
  return path;
}

void Configuration::touchLastReload() {
  util::WriterLock lock(*reloadLock_);
  lastReload_ = std::chrono::system_clock::now();
}

std::chrono::system_clock::time_point Configuration::LastReload() const {
  util::ReaderLock lock(*reloadLock_);
  return lastReload_;
}

std::string Configuration::GetRPackageRepositories() const {
  std::string out;
  for (const auto& [name, repo] : RPackageRepository) {
    if (!out.empty()) out += ',';
    out += name;
    out += '=';
    out += repo.URL;
  }
  return out;
}

std::string MetricsConfig::GetMetricsURL() const {
  if (!MetricsURL.empty()) return MetricsURL;
  if (auto cur = Config(); cur && !cur->Server.Address.empty()) return cur->Server.Address;
  return "http://127.0.0.1:3939";
}

void MetricsConfig::GenerateMetricsSecret() {
  metricsSecret_ = DatabaseJobMetricsSecret.empty() ? randomText(20) : DatabaseJobMetricsSecret;
}

util::Status CommonGroupProvisioning::Validate() const {
  if (GroupsAutoProvision && GroupsByUniqueId) {
    return util::Fail(
        "GroupsAutoProvision cannot be used with GroupsByUniqueId. These groups must be created through the Quorbit "
        "Server API");
  }
  return {};
}

bool OAuth2Config::IsGoogle() const { return OpenIDConnectIssuer == kGoogleOIDCIssuer; }

bool OAuth2Config::IsOkta() const { return OpenIDConnectIssuer.find("okta") != std::string::npos; }

bool ApplicationsConfig::IsProhibitedAppMode(apptypes::AppMode mode) const {
  std::string_view name = apptypes::AppModeToString(mode);
  for (const std::string& m : ProhibitedAppModes) {
    if (m == name) return true;
  }
  return false;
}

}  // namespace vmq::config
