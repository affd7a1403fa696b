// The check's rows of the listeners and their TLS files.
#include <chrono>
#include <string>
#include <vector>

#include "config/schema/setting_keys.h"
#include "util/sprintf.h"
#include "vmqadmin/check_rows.h"
#include "vmqadmin/listen_address.h"
#include "vmqadmin/tls_files.h"
#include "vmqadmin/tls_versions.h"

namespace vmq::vmqadmin {
namespace {

namespace S = config::settings;
using config::ProblemKind;
using config::SettingKey;

// What two listeners on one port that may be one address depend on.
std::string whenOneAddress(const ListenAddress& a, const ListenAddress& b) {
  using Host = ListenAddress::Host;
  // Two names give no fixed address to compare with, so the condition has to speak of both sides.
  if (a.kind == Host::kName && b.kind == Host::kName) {
    return util::Sprintf("%s and %s resolve to one address", a.host, b.host);
  }
  const ListenAddress& name = a.kind == Host::kName ? a : b;
  const ListenAddress& ip = a.kind == Host::kName ? b : a;
  return util::Sprintf("%s resolves to %s", name.host, ip.host);
}

}  // namespace

// Works in two passes: the first parses the address of each listener that is on, the second
// compares every pair of those that parsed. An address that does not parse is reported once and
// takes no part in the comparison.
void CheckListeners(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const config::Configuration& cfg = c.cfg;
  struct Listener {
    SettingKey setting;
    const std::string& value;
  };
  // The order here matters beyond the first pass: it settles which of two listeners counts as the
  // later when their origins do not.
  const Listener listeners[] = {
      {S::HTTP::Listen, cfg.HTTP.Listen},
      {S::HTTPS::Listen, cfg.HTTPS.Listen},
      {S::HTTPRedirect::Listen, cfg.HTTPRedirect.Listen},
      {S::Debug::Listen, cfg.Debug.Listen},
  };
  struct Parsed {
    // Refers to an element of the listeners array, whose value in turn refers into c.cfg, so both
    // must outlive parsed.
    const Listener& listener;
    ListenAddress address;
    Origin origin;
  };
  std::vector<Parsed> parsed;
  for (const Listener& l : listeners) {
    if (l.value.empty()) continue;  // the listener is off
    const std::string name = config::SettingName(l.setting);
    auto address = ParseListenAddress(l.value);
    if (!address) {
      sink.Report({.kind = ProblemKind::Listener,
                   .settings = {l.setting},
                   .message = name + ": " + address.error().message,
                   .suggestion = address.error().suggestion});
      continue;
    }
    parsed.push_back({l, *address, c.Locate(l.setting)});
  }
  for (size_t i = 0; i < parsed.size(); i++) {
    // Starting at i + 1 compares each pair once and no listener with itself. Three listeners on
    // one address give three problems, one for each pair.
    for (size_t j = i + 1; j < parsed.size(); j++) {
      const Overlap overlap = ListenersOverlap(parsed[i].address, parsed[j].address);
      if (overlap == Overlap::kNo) continue;
      // At the listener that comes later, which is the one that cannot bind.
      const bool jLater = !PlacedBefore(parsed[j].origin, parsed[i].origin);
      // On a tie, where neither origin is placed before the other, jLater is true and the listener
      // further down the table is the later one, HTTPS.Listen after HTTP.Listen for example.
      const Parsed& later = jLater ? parsed[j] : parsed[i];
      const Parsed& earlier = jLater ? parsed[i] : parsed[j];
      const std::string both = util::Sprintf("%s %q and %s %q", config::SettingName(later.listener.setting),
                                             later.listener.value, config::SettingName(earlier.listener.setting),
                                             earlier.listener.value);
      // The later listener goes first in settings because the problem is placed at the first of
      // them that a file or the command line set.
      Problem p{.kind = ProblemKind::Listener,
                .settings = {later.listener.setting, earlier.listener.setting},
                .suggestion = "give each listener an address of its own"};
      if (overlap == Overlap::kYes) {
        p.message = both + " are one address: the listener that starts second cannot listen there";
      } else {
        // Only a warning, since whether the two collide depends on how a name resolves.
        p.severity = Severity::Warning;
        p.message = both + " are on one port: they are one address if " +
                    whenOneAddress(later.address, earlier.address);
      }
      sink.Report(std::move(p));
    }
  }
}

// The version range is checked even when HTTPS is off; the certificate and key are looked at only
// when HTTPS.Listen is set.
void CheckTLS(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const config::HTTPSConfig& https = c.cfg.HTTPS;
  if (auto range = CheckTLSRange(https.MinimumTLS, https.MaximumTLS)) {
    sink.Report({.kind = ProblemKind::TLS,
                 .severity = range->severity,
                 .settings = {S::HTTPS::MinimumTLS, S::HTTPS::MaximumTLS},
                 .message = range->message,
                 .suggestion = range->suggestion});
  }
  if (https.Listen.empty()) return;
  // An empty setting stays empty and never reaches resolveFile, and a path that cannot be resolved
  // is passed on as written, so CheckKeyPair gets a text in each case.
  auto resolved = [&c](const std::string& raw) {
    if (raw.empty()) return raw;
    auto path = c.cfg.resolveFile(raw, false);
    return path ? *path : raw;
  };
  const KeyPairFiles files{.certificate = resolved(https.Certificate), .key = resolved(https.Key)};
  for (KeyPairFinding& f : CheckKeyPair(files, std::chrono::system_clock::now())) {
    const SettingKey file = f.file == KeyPairFinding::File::kCertificate ? S::HTTPS::Certificate : S::HTTPS::Key;
    // HTTPS.Listen is the second setting so that a finding about a certificate or key that nobody
    // set still has a line to stand at: the one that turned HTTPS on.
    sink.Report({.kind = ProblemKind::TLS,
                 .severity = f.finding.severity,
                 .settings = {file, S::HTTPS::Listen},
                 .message = std::move(f.finding.message),
                 .suggestion = std::move(f.finding.suggestion)});
  }
}

}  // namespace vmq::vmqadmin
