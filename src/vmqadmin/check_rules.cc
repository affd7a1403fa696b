// The check's rows of settings that do not go together, and of what the edition makes of them.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/schema/setting_keys.h"
#include "util/ascii.h"
#include "util/sprintf.h"
#include "vmqadmin/check_rows.h"

namespace vmq::vmqadmin {
namespace {

namespace S = config::settings;
using config::ProblemKind;
using config::SectionId;
using config::SectionInfo;
using config::Setting;
using config::SettingKey;

// The key of an LDAP section (Default_LDAP or LDAP, whose records are alike) in one entry.
Setting ldapKey(SectionId id, const std::string& sub, SettingKey key) {
  // The key's index is looked up in the key table of whichever section id names, so a constant
  // declared under S::LDAP serves Default_LDAP too. This holds only while both tables list their
  // keys in the same order.
  const SectionInfo& s = config::Section(id);
  return Setting(s, sub, &s.keys[key.index]);
}

}  // namespace

// Nothing is checked unless LDAP is the chosen provider. Default_LDAP is put first in the list,
// under an empty subsection, and the named entries follow, so one loop applies both rules to all
// of them.
void CheckLDAP(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const config::Configuration& cfg = c.cfg;
  if (cfg.Authentication.Provider != config::AuthProvider::kLDAP) return;
  struct Entry {
    // Refers into c.cfg rather than copying, so an Entry must not outlive the configuration.
    const config::LDAPConfig& ldap;
    SectionId id;
    std::string sub;
  };
  std::vector<Entry> entries = {{cfg.Default_LDAP, SectionId::Default_LDAP, ""}};
  for (const auto& [name, ldap] : cfg.LDAP) entries.push_back({ldap, SectionId::LDAP, name});
  for (const Entry& e : entries) {
    // An entry's copy of what Default_LDAP set is reported there, once.
    auto copied = [&](const Setting& a, const Setting& b) {
      // Both settings of the pair must come from defaults for the entry to be skipped. If
      // Default_LDAP turns on TLS and StartTLS, an entry that writes neither stays silent, while
      // one that writes its own TLS = true has a File origin for it and is reported under its own
      // name.
      return e.id == SectionId::LDAP && c.Locate(a).kind == OriginKind::Default &&
             c.Locate(b).kind == OriginKind::Default;
    };
    const Setting tls = ldapKey(e.id, e.sub, S::LDAP::TLS);
    const Setting startTLS = ldapKey(e.id, e.sub, S::LDAP::StartTLS);
    if (e.ldap.TLS && e.ldap.StartTLS && !copied(startTLS, tls)) {
      sink.Report({.kind = ProblemKind::SettingRule,
                   .severity = Severity::Warning,
                   .settings = {startTLS, tls},
                   .message = util::Sprintf("%s and %s are both on: a connection either uses TLS from the start "
                                            "(TLS) or is upgraded to it (StartTLS)",
                                            config::SettingName(tls), config::SettingName(startTLS)),
                   .suggestion = "turn one off: TLS for a server that takes TLS at once (often port 636), "
                                 "StartTLS for one that upgrades a plain connection (often port 389)"});
    }
    const Setting password = ldapKey(e.id, e.sub, S::LDAP::BindPassword);
    const Setting file = ldapKey(e.id, e.sub, S::LDAP::BindPasswordFile);
    // No severity is given here, unlike the TLS rule above, so the default of Problem applies.
    if (e.ldap.BindPassword.IsSet() && !e.ldap.BindPasswordFile.empty() && !copied(file, password)) {
      sink.Report({.kind = ProblemKind::SettingRule,
                   .settings = {file, password},
                   .message = util::Sprintf("%s and %s are both set", config::SettingName(password),
                                            config::SettingName(file)),
                   .suggestion = "keep one of them: \"Either BindPassword or BindPasswordFile may be specified when "
                                 "using LDAP, but if both are set, it is an error\" (BindPasswordFile)"});
    }
  }
}

// The tests on host, password, user name and protocol are independent, so one entry can give
// several problems. None of them runs while git support is off.
void CheckGitCredentials(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  if (!c.cfg.Git.Enabled) return;
  // The hosts as written: resolution puts them in lower case.
  const auto& credentials = c.writtenGit;
  auto header = [&c](const std::string& name) {
    return c.Locate(Setting::Subsection(SectionId::GitCredential, name));
  };
  // Entries are visited in the order of their headers, so that the duplicate test below blames the
  // later one. With "b" placed before "a" and both naming one host, "a" is reported as repeating
  // "b", whatever order the container has.
  std::vector<std::string> names;
  for (const auto& [name, cred] : credentials) names.push_back(name);
  // Stable, so entries that PlacedBefore does not tell apart keep the container's order and the
  // report does not vary.
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return PlacedBefore(header(a), header(b)); });
  const std::string off = "the server turns git support off";
  std::map<std::string, std::string> hosts;  // in lower case, to the entry that names it first
  for (const std::string& name : names) {
    const config::GitCredentialConfig& cred = credentials.at(name);
    const std::string entry = config::SettingName(Setting::Subsection(SectionId::GitCredential, name));
    // The first of settings decides where the problem is located, so callers pass at least one and
    // put the key at fault first. The origin is read from p.settings because the parameter has
    // been moved from by then.
    auto report = [&](std::vector<Setting> settings, std::string message, std::string suggestion) {
      Problem p{.kind = ProblemKind::SettingRule,
                .severity = Severity::Warning,
                .settings = std::move(settings),
                .message = std::move(message),
                .suggestion = std::move(suggestion)};
      // A key the entry lacks is reported at its header.
      p.origin = c.LocateInEntry(p.settings.front());
      sink.Report(std::move(p));
    };
    if (cred.Host.empty()) {
      // An empty host is never entered in hosts, so two entries without one are each reported as
      // unset and not as duplicates of each other.
      report({S::GitCredential::Host.In(name)},
             util::Sprintf("%s.Host is not set: %s, as every credential must name its git server", entry, off),
             "set Host to the git server's name, with its port if it has one");
    } else if (auto [first, fresh] = hosts.try_emplace(util::AsciiLower(cred.Host), name); !fresh) {
      // try_emplace leaves an existing element alone, so first->second stays the earliest entry
      // and a third duplicate is compared with that one too. Hosts are folded before the lookup:
      // "Git.Example.com" and "git.example.com" collide, while the message quotes the host as
      // written.
      report({S::GitCredential::Host.In(name), S::GitCredential::Host.In(first->second)},
             util::Sprintf("%s.Host %q is also the host of %s: %s, as hosts must be unique across GitCredentials",
                           entry, cred.Host,
                           config::SettingName(Setting::Subsection(SectionId::GitCredential, first->second)), off),
             "keep one credential per git server");
    }
    if (!cred.Password.IsSet()) {
      report({S::GitCredential::Password.In(name)},
             util::Sprintf("%s.Password is not set: %s, as every credential needs its password (access token)",
                           entry, off),
             "set Password to the access token, sealed with \"vmqadmin configure -encrypt-config-value\"");
    }
    if (cred.Username.empty()) {
      report({S::GitCredential::Username.In(name)},
             util::Sprintf("%s.Username is not set: %s, as every credential needs its user name", entry, off),
             "set Username");
    }
    if (cred.Protocol != config::GitProtocolType::kHTTP && cred.Protocol != config::GitProtocolType::kHTTPS) {
      report({S::GitCredential::Protocol.In(name)},
             util::Sprintf("%s.Protocol is not set: %s, as it takes credentials for \"http\" and \"https\" only",
                           entry, off),
             "set Protocol = https, or http for a server without TLS");
    }
  }
}

// Two separate checks: settings without effect are looked for only when the request is not for the
// cloud edition, while the environment variable is examined in either case.
void CheckEdition(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  if (!c.request.cloud) {
    for (const SectionInfo& s : config::Schema()) {
      // The Setting below is built with an empty subsection, which fits only sections that take no
      // name.
      if (s.named) continue;
      for (const config::KeyInfo& k : s.keys) {
        if (!k.Is(config::flags::Cloud)) continue;
        const Setting setting(s, "", &k);
        const OriginKind from = c.Locate(setting).kind;
        // Only what someone wrote in a file or on the command line is worth a warning; a cloud key
        // left at its default would otherwise be reported on every run.
        if (from != OriginKind::File && from != OriginKind::CommandLine) continue;
        sink.Report({.kind = ProblemKind::Edition,
                     .severity = Severity::Warning,
                     .settings = {setting},
                     .message = util::Sprintf("%s has no effect in the on-premises edition: only the cloud edition "
                                              "uses it",
                                              config::SettingName(setting)),
                     .suggestion = "remove it"});
      }
    }
  }
  // The edition is "cloud" exactly; what reads as that otherwise was meant as it.
  const char* edition = std::getenv("VELMORA_QUORBIT_EDITION");
  // Must come before the string_view is made, since constructing one from a null pointer is
  // undefined.
  if (edition == nullptr) return;
  const std::string_view value = edition;
  // "cloud" itself passes the first test and "standard" fails to match in the second, so both are
  // silent. "Cloud " differs from "cloud" as it stands but equals it once trimmed and lowered, so
  // it is reported.
  if (value == "cloud" || util::AsciiLower(util::TrimSpace(value)) != "cloud") return;
  sink.Report({.kind = ProblemKind::Edition,
               .severity = Severity::Warning,
               .message = util::Sprintf("VELMORA_QUORBIT_EDITION is %q, which means the on-premises edition: only "
                                        "\"cloud\", in lower case and alone, selects the cloud edition",
                                        value),
               .suggestion = "set VELMORA_QUORBIT_EDITION=cloud for the cloud edition, or leave it unset"});
}

}  // namespace vmq::vmqadmin
