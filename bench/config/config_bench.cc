// config_bench generate FILE LINES: writes a valid configuration file of about LINES lines
//   (plain sections, named subsections, lists, quoted values, comments, continuations).
// config_bench load FILE: reads FILE into a record holding the defaults; prints the seconds
//   the read took and a checksum of what was stored.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "config/schema/config.h"
#include "config/schema/ini_reader.h"
#include "project/project.h"

namespace {

// Writes test configurations and times reading them, in separate runs of the program that share
// nothing but the file on disk. generate cycles through six fixed block shapes, varying names and
// values by block number, so the same line count gives the same bytes. load builds the record of
// defaults first and keeps the clock around the read alone. main picks the path by mode word and
// argument count, and its check mode sends load through the overload that takes a ReadCheck.
int generate(const char* path, long lines) {
  std::ofstream out(path);
  long n = 0;
  auto put = [&](const std::string& line) {
    out << line << '\n';
    n++;
  };
  for (long block = 0; n < lines; block++) {
    std::string b = std::to_string(block);
    switch (block % 6) {
      case 0:
        put("; Server block " + b);
        put("[Server]");
        put("Address = \"https://quorbit" + b + ".example.com\" ; public address");
        // Blocks here are multiples of 6, so five paths recur: 4.0.0, 4.6.0, 4.2.0, 4.8.0 and
        // 4.4.0.
        put("RVersion = /opt/R/4." + std::to_string(block % 10) + "." + std::to_string(block % 3));
        put("CustomHeader = \"X-Served-By: node " + b + "\"");
        put("EnableSitemap = yes");
        put("DataDir = /var/lib/velmora-quorbit");
        put("EmailSubjectPrefix = \"[Quorbit \\\"" + b + "\\\"]\"");
        break;
      case 1:
        // Names recur in a long file: block 601 uses corp-1 again after block 1, and there are at
        // most 100 of them.
        put("[LDAP \"corp-" + std::to_string(block % 200) + "\"]");
        put("ServerAddress = ldap" + b + ".corp.example.com:636");
        put("BindDN = \"cn=reader,ou=svc,dc=corp,dc=example,dc=com\"");
        put("PageSize = 0x200");
        put("CacheTTL = 30m");
        put("PermittedLoginGroup = \"cn=staff" + b + ",dc=corp\"");
        // The closing backslash joins the next line to this value, so the two calls must stay
        // together.
        put("UserFilterBase = objectClass=person \\");
        put("  # not a comment: continued value");
        break;
      case 2:
        put("[Scheduler \"vivra\"]");
        put("MaxProcesses = " + std::to_string(block % 20 + 1));
        put("LoadFactor = 0.75");
        put("IdleTimeout = 1d12h");
        put("# tuning");
        put("[Scheduler]");
        put("MaxProcessesLimit = 40");
        break;
      case 3:
        put("[Applications]");
        put("ProhibitedEnvironment = SECRET_" + b);
        put("DisabledProtocol = websocket");
        put("MostPermissiveAccessType = all");
        put("RenderingSweepAge = 30d");
        put("ScheduleConcurrency = 4");
        break;
      case 4:
        put("[GitCredential \"git" + std::to_string(block % 100) + ".example.com\"]");
        put("Host = git" + b + ".example.com");
        put("Username = \"deploy\"");
        put("Password = \"c2ZzqmI3ECNxd6NkQTGkkbHrwHIbB2TfKVHqrWnqpX==\"");
        put("Protocol = https");
        put("");
        break;
      default:
        put("[HTTPS]");
        put("Listen = :443");
        put("MinimumTLS = 1.2");
        put("[Authentication]");
        put("Provider = ldap");
        put("Lifetime = 12h");
        put("[CORS]");
        put("AllowOrigin = \"https://app" + b + ".example.com\"");
        break;
    }
  }
  // A file that could not be opened ends here too, since writes to a failed stream do nothing.
  return out.good() ? 0 : 1;
}

int load(const char* path, bool checking) {
  vmq::project::Init();
  vmq::config::Configuration cfg = vmq::config::NewConfiguration();
  vmq::config::ReadCheck check;
  if (checking) check.BeginFile(path);
  auto start = std::chrono::steady_clock::now();
  auto size = checking ? cfg.LoadFromFile(path, check) : cfg.LoadFromFile(path);
  // Taken before the result is tested, so error output is never timed.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!size) {
    std::fprintf(stderr, "config_bench: %s\n", size.error().Message().c_str());
    return 1;
  }
  std::printf("load %.6f bytes %lld ldap %zu rversions %zu\n", secs, static_cast<long long>(*size), cfg.LDAP.size(),
              cfg.Server.RVersions.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 4) return generate(argv[2], std::stol(argv[3]));
  if (mode == "load" && argc == 3) return load(argv[2], false);
  if (mode == "check" && argc == 3) return load(argv[2], true);
  std::fprintf(stderr, "usage: config_bench generate FILE LINES | load FILE\n");
  return 2;
}
