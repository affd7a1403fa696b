#include "vmqadmin/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <optional>

#include "config/resolution/data_dirs.h"
#include "config/resolution/encrypted.h"
#include "config/resolution/resolve_steps.h"
#include "config/runtime/load.h"
#include "config/runtime/resolve.h"
#include "config/schema/config_write.h"
#include "config/schema/flags.h"
#include "config/schema/global.h"
#include "config/schema/ini_reader.h"
#include "config/schema/option_task.h"
#include "config/schema/setting_keys.h"
#include "config/schema/setting_writer.h"
#include "config/schema/settings.h"
#include "project/project.h"
#include "util/ascii.h"
#include "util/context.h"
#include "util/crypt/base64.h"
#include "util/crypt/key_source.h"
#include "util/crypt/sealed_value.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path.h"
#include "worker/apptypes/app_mode.h"
#include "vmqadmin/check_rows.h"
#include "vmqadmin/suggest.h"
#include "vmqadmin/tls_files.h"
#include "vmqadmin/tls_versions.h"
#include "vmqadmin/value_text.h"

namespace vmq::vmqadmin {
namespace {

using config::KeyInfo;
using config::ProblemKind;
using config::SectionId;
using config::SectionInfo;
using config::Setting;
namespace S = config::settings;

// A section as a header writes it: Default_LDAP is [Default-LDAP], since "_" is no header
// character.
std::string headerName(std::string_view schemaName) {
  std::string out(schemaName);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string header(std::string_view section, std::string_view sub) {
  std::string out = "[" + std::string(section);
  if (!sub.empty()) out += util::Sprintf(" %q", sub);
  return out + "]";
}

// Built from the schema on the first call and kept, as every unknown section searches the same
// list.
const std::vector<std::string>& sectionHeaderNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const SectionInfo& s : config::Schema()) out.push_back(headerName(s.name));
    return out;
  }();
  return names;
}

std::vector<std::string> keyNames(const SectionInfo& s) {
  std::vector<std::string> out;
  for (const KeyInfo& k : s.keys) out.emplace_back(k.name);
  return out;
}

// joinWords is "a", "a or b", "a, b or c".
std::string joinWords(const std::vector<std::string>& words, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) {
    if (i > 0) out += i + 1 == words.size() ? " " + std::string(last) + " " : ", ";
    out += words[i];
  }
  return out;
}

// A key unknown in its section: the sections that have it, else the nearest key of the section,
// else the nearest key of another section.
std::string keySuggestion(const SectionInfo* in, std::string_view key) {
  // Sections that have the key are gathered in two lists, so that internal ones are named only
  // when no ordinary section has it. With a null in, no section is passed over.
  std::vector<std::string> homes, internalHomes;
  std::string_view name = key;
  for (const SectionInfo& s : config::Schema()) {
    if (&s == in) continue;
    for (const KeyInfo& k : s.keys) {
      if (!util::EqualFold(k.name, key)) continue;
      // The match ignores case, so the message takes the schema's spelling and not the one from
      // the file.
      name = k.name;
      (s.internal ? internalHomes : homes).push_back(header(headerName(s.name), ""));
    }
  }
  if (homes.empty()) homes = internalHomes;
  if (!homes.empty()) return util::Sprintf("%s belongs in %s", std::string(name), joinWords(homes, "or"));
  if (in) {
    if (auto near = Nearest(key, keyNames(*in))) return util::Sprintf("did you mean %q?", *near);
  }
  for (const SectionInfo& s : config::Schema()) {
    if (&s == in) continue;
    if (auto near = Nearest(key, keyNames(s))) {
      return util::Sprintf("did you mean %q in %s?", *near, header(headerName(s.name), ""));
    }
  }
  return "";
}

// The compact form of a duration written with unit words ("90 seconds" is "90s", "1 hour 30
// minutes" is "1h30m"), when it reads as a duration; "" otherwise.
std::string compactDuration(std::string_view text) {
  // The left column has to be lower case, because a word is lowered before it is looked up. Words
  // without a row, such as "weeks", make the whole conversion give up.
  static const std::pair<std::string_view, std::string_view> units[] = {
      {"ns", "ns"},  {"nsec", "ns"},        {"nsecs", "ns"},         {"nanosecond", "ns"}, {"nanoseconds", "ns"},
      {"us", "us"},  {"µs", "µs"},          {"usec", "us"},          {"usecs", "us"},      {"microsecond", "us"},
      {"microseconds", "us"},               {"ms", "ms"},            {"msec", "ms"},       {"msecs", "ms"},
      {"millisecond", "ms"},                {"milliseconds", "ms"},  {"s", "s"},           {"sec", "s"},
      {"secs", "s"}, {"second", "s"},       {"seconds", "s"},        {"m", "m"},           {"min", "m"},
      {"mins", "m"}, {"minute", "m"},       {"minutes", "m"},        {"h", "h"},           {"hr", "h"},
      {"hrs", "h"},  {"hour", "h"},         {"hours", "h"},          {"d", "d"},           {"day", "d"},
      {"days", "d"},
  };
  // Blanks, tabs and commas are dropped, digits, dots and signs are copied, and each word becomes
  // its unit: "2 days, 4 hrs" turns into "2d4h".
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == ',') {
      i++;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') {
      out += c;
      i++;
      continue;
    }
    size_t end = i;
    // A digit ends a word as well, so "1hour30min" comes apart into 1h30m. A dot does not: "5
    // min." has the word "min.", which is not in the table.
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ',' &&
           !(text[end] >= '0' && text[end] <= '9')) {
      end++;
    }
    const std::string word = util::AsciiLower(text.substr(i, end - i));
    std::string_view unit;
    for (const auto& [name, short_] : units) {
      if (name == word) unit = short_;
    }
    if (unit.empty()) return "";
    out += unit;
    i = end;
  }
  // An unchanged text is no suggestion, since it is the very value that was refused. The real
  // duration parser has the last word, so nothing is proposed that it would refuse in turn.
  config::Duration d;
  if (out.empty() || out == text || !d.UnmarshalText(out)) return "";
  return out;
}

// What the check says of each kind of problem, beside the library's message: its own wording
// of the reader's problems, and suggestions. Decided on the kind and the problem's data, never
// on its words.

void unknownSection(const Checked&, Problem& p) {
  const config::Written& w = p.written;
  p.message = "unknown section " + header(w.section, w.sub);
  if (auto near = Nearest(w.section, sectionHeaderNames())) {
    p.suggestion = util::Sprintf("did you mean %s?", header(*near, w.sub));
  }
}

void unexpectedSubsection(const Checked&, Problem& p) {
  const config::Written& w = p.written;
  p.message = util::Sprintf("%s: the section %s takes no subsection name", header(w.section, w.sub), w.section);
  p.suggestion = "write " + header(w.section, "");
}

void unknownKey(const Checked&, Problem& p) {
  const config::Written& w = p.written;
  p.message = util::Sprintf("unknown key %q in %s", w.key, header(w.section, w.sub));
  p.suggestion = keySuggestion(w.matched, w.key);
}

// A refused value: for durations the whole value, what was expected and the units; for values
// drawn from a list the nearest word.
void badValue(const Checked&, Problem& p) {
  if (p.settings.empty() || !p.settings.front().key) return;
  const KeyInfo& k = *p.settings.front().key;
  const std::string& value = p.written.value;
  if (k.kind == config::Kind::Duration) {
    p.message = util::Sprintf(
        "%s: invalid duration %q: expected a number and its unit with no blank between them, such as 90s, 1h30m "
        "or 7d (units: ns, us, ms, s, m, h, and d for days)",
        SettingText(p), value);
    if (std::string compact = compactDuration(value); !compact.empty()) {
      p.suggestion = util::Sprintf("did you mean %q?", compact);
    }
    return;
  }
  const std::vector<std::string> words = k.Words();
  if (words.empty()) return;
  if (k.kind == config::Kind::EnumList && value.find(',') != std::string::npos) {
    p.suggestion = util::Sprintf("give one value per %s line", std::string(k.name));
    return;
  }
  // The nearest value, or for a security setting the nearest one that is no weaker.
  if (auto near = SuggestValue(p.settings.front(), value, words)) p.suggestion = util::Sprintf("did you mean %q?", *near);
}

// A [Scheduler "NAME"] whose name is no app mode: the nearest mode.
void unknownAppMode(const Checked&, Problem& p) {
  if (p.settings.empty()) return;
  std::vector<std::string> modes;
  for (int i = 1; i <= 11; i++) modes.emplace_back(apptypes::AppModeToString(apptypes::AppMode(i)));
  const Setting& subsection = p.settings.front();
  if (auto near = Nearest(subsection.sub, modes)) {
    p.suggestion = util::Sprintf("did you mean %s?", header(subsection.section->name, *near));
  }
}

// A per-mode scheduler section is checked against its own limits, which [Scheduler] does not
// fill in: say so when the limit at fault is unset there. The settings are the value's and the
// bound's, as resolution reports them (the problem is worded before it is placed).
void schedulerBound(const Checked& c, Problem& p) {
  if (p.settings.size() != 2) return;
  const Setting& value = p.settings[0];
  const Setting& bound = p.settings[1];
  if (!value.key || !bound.key || bound.sub.empty()) return;
  auto it = c.cfg.Scheduler.find(bound.sub);
  if (it == c.cfg.Scheduler.end()) return;
  if (bound.key->Ref<std::int64_t>(&it->second) >= 0) return;
  p.suggestion =
      util::Sprintf("set %s = %s or more in %s too: a per-mode section's limits are not taken from [Scheduler]",
                    std::string(bound.key->name), value.key->Text(&it->second), header(bound.section->name, bound.sub));
}

// Resolution's messages that name what is no key ("Applications.MaxImageSize"), call a
// directory a file, or name no setting at all: the check's own words, from the setting at fault
// and its value. Each row words a problem whose first setting is its own and returns whether it
// did (the value tells which of resolution's checks failed).
namespace resolution {

// A path setting resolution requires to exist that does not: a directory, or a file.
bool missing(const Checked& c, Problem& p, const char* what) {
  const KeyInfo& k = *p.settings.front().key;
  const std::string& raw = k.Ref<std::string>(p.settings.front().section->Find(c.cfg, ""));
  auto path = c.cfg.resolveFile(raw, false);
  if (raw.empty() || !path) return false;
  struct stat st{};
  if (::stat(path->c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
  p.message = util::Sprintf("%s names a %s that does not exist: %s", SettingText(p), what, *path);
  if (*path != raw) p.message += util::Sprintf(" (written %q)", raw);
  return true;
}
bool missingDirectory(const Checked& c, Problem& p) { return missing(c, p, "directory"); }
bool missingFile(const Checked& c, Problem& p) { return missing(c, p, "file"); }

// A required setting left empty.
bool empty(const Checked& c, Problem& p, const char* names) {
  const KeyInfo& k = *p.settings.front().key;
  if (!k.Ref<std::string>(p.settings.front().section->Find(c.cfg, "")).empty()) return false;
  p.message = util::Sprintf("%s is empty: it must name %s", SettingText(p), names);
  return true;
}
bool noDataDir(const Checked& c, Problem& p) { return empty(c, p, "the data directory"); }
bool noDocsDir(const Checked& c, Problem& p) { return empty(c, p, "the documentation's directory"); }
bool noMountDir(const Checked& c, Problem& p) { return empty(c, p, "the directory of the bind mounts"); }
bool noDatabaseName(const Checked& c, Problem& p) {
  return empty(c, p, "the SQLite database (the file NAME.db in SQLite.Dir)");
}

bool imageSize(const Checked& c, Problem& p) {
  p.message = util::Sprintf("Applications.MaxAppImageSize is %d: it must be from 1 to 1000000000 bytes (1 GB)",
                            c.cfg.Applications.MaxAppImageSize);
  return true;
}

// The two proxy rules that name "Proxy.UniqueIDHeader", told apart by the settings they name.
bool uniqueIdHeader(const Checked&, Problem& p) {
  if (p.settings.size() != 3) return false;
  p.message = "ProxyAuth.UniqueIdHeader is set, so one of ProxyAuth.UsernameHeader or ProxyAuth.EmailHeader must be "
              "set too";
  return true;
}
bool usernameHeader(const Checked&, Problem& p) {
  if (p.settings.size() != 2 || !p.settings[1].Is(S::Authentication::Provider)) return false;
  p.message = "ProxyAuth.UsernameHeader must be set when ProxyAuth.UniqueIdHeader is not";
  return true;
}

struct Row {
  config::SettingKey setting;
  bool (*word)(const Checked& c, Problem& p);
};
const Row kRows[] = {
    {S::Applications::MaxAppImageSize, imageSize},
    {S::ProxyAuth::UniqueIdHeader, uniqueIdHeader},
    {S::ProxyAuth::UsernameHeader, usernameHeader},
    {S::Server::DataDir, noDataDir},
    {S::Server::DocsDir, noDocsDir},
    {S::Mount::BaseDir, noMountDir},
    {S::SQLite::Name, noDatabaseName},
    {S::Server::TempDir, missingDirectory},
    {S::Server::LandingDir, missingDirectory},
    {S::Server::SourcePackageDir, missingDirectory},
    {S::OAuth2::ClientSecretFile, missingFile},
};

void word(const Checked& c, Problem& p) {
  if (p.settings.empty() || !p.settings.front().key || !p.settings.front().sub.empty()) return;
  for (const Row& row : kRows) {
    if (p.settings.front().Is(row.setting) && row.word(c, p)) return;
  }
}

}  // namespace resolution

struct KindRow {
  ProblemKind kind;
  void (*word)(const Checked& c, Problem& p);
};

// A kind the check says more of is a function above and a row here.
constexpr KindRow kKinds[] = {
    {ProblemKind::UnknownSection, unknownSection},
    {ProblemKind::UnexpectedSubsection, unexpectedSubsection},
    {ProblemKind::UnknownKey, unknownKey},
    {ProblemKind::BadValue, badValue},
    {ProblemKind::UnknownAppMode, unknownAppMode},
    {ProblemKind::SchedulerBound, schedulerBound},
    {ProblemKind::Resolution, resolution::word},
};

void word(const Checked& c, Problem& p) {
  for (const KindRow& row : kKinds) {
    if (row.kind == p.kind) row.word(c, p);
  }
}

// The settings the options can write: the plain sections and the default scheduler record.
std::vector<std::pair<Setting, std::string>> optionSettings(const config::Configuration& cfg) {
  std::vector<std::pair<Setting, std::string>> out;
  for (const SectionInfo& s : config::Schema()) {
    if (s.named && s.id != SectionId::Scheduler) continue;
    const void* rec = s.Find(cfg, "");
    if (!rec) continue;
    for (const KeyInfo& k : s.keys) {
      // No option writes a plain list (they can be long).
      if (k.kind == config::Kind::TextList) continue;
      out.emplace_back(Setting(s, "", &k), k.Text(rec));
    }
  }
  return out;
}

// looksSealed: the text form of a sealed value (base64 of at least a nonce and an
// authenticator), which plain text practically never is.
bool looksSealed(std::string_view text) {
  const size_t n = util::crypt::DecodedBase64Size(text);
  // Forty bytes take at least 54 base64 characters, so a shorter text counts as plain.
  if (n < 40) return false;
  std::vector<std::uint8_t> bytes(n);
  // The decoded bytes are thrown away; only whether the text decodes matters.
  return util::crypt::DecodeBase64(text, bytes.data());
}

}  // namespace

ExistingKey ExistingKeySource(const config::Configuration& cfg, const config::Request& request) {
  ExistingKey out{.path = {}, .key = std::shared_ptr<util::crypt::KeySource>(), .warning = {}};
  if (request.cloud) return out;
  std::string joined = cfg.Database.Dir;
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += cfg.Database.SecretKeyFilename;
  auto resolved = cfg.resolveFile(joined, false);
  if (!resolved) {
    out.key = util::Fail(resolved.error());
    return out;
  }
  out.path = *resolved;
  // Anything at the path counts, a link too: the server would refuse a link, not make a key.
  struct stat st{};
  if (::lstat(out.path.c_str(), &st) != 0 && errno == ENOENT) return out;
  out.key = config::OpenKeyFile(out.path, false, out.warning);
  return out;
}

void AdminLogger::Log(logger::Severity severity, std::string_view message) {
  if (collecting_) {
    if (severity == Severity::Info) {
      held_.emplace_back(message);
    } else {
      logged_.push_back({.kind = ProblemKind::Logged, .severity = severity, .message = std::string(message)});
    }
    return;
  }
  if (severity == Severity::Error) errorLogged_ = true;
  if (quiet_ && severity == Severity::Info) return;
  util::LogLine(logger::LineText(severity, message));
}

// Ends the collecting phase for good. The held lines come out in the order they arrived, or are
// dropped if show is false or quiet is set; the collected warnings are not written here, as Check
// makes problems of them.
void AdminLogger::Release(bool show) {
  collecting_ = false;
  if (show && !quiet_) {
    for (const std::string& line : held_) util::LogLine(line);
  }
  held_.clear();
}

bool Checked::HasErrors() const {
  return std::any_of(problems.begin(), problems.end(), [](const Problem& p) { return p.IsError(); });
}

Origin Checked::Locate(const Setting& setting) const {
  if (std::find(fromCommandLine.begin(), fromCommandLine.end(), setting) != fromCommandLine.end()) {
    return Origin::Of(OriginKind::CommandLine);
  }
  if (const config::ReadCheck* read = request.check.get(); setting.section && read) {
    if (const config::SettingOrigin* o = read->Origin(cfg, *setting.section, setting.sub, setting.key)) {
      return Origin::At(read->Files()[o->file], o->line, o->file);
    }
  }
  return Origin::Of(OriginKind::Default);
}

Origin Checked::LocateInEntry(const Setting& setting) const {
  Origin where = Locate(setting);
  if (where.kind != OriginKind::Default || !setting.key || !setting.section || !setting.section->named) return where;
  const Origin header = Locate(Setting::Subsection(setting.section->id, setting.sub));
  return header.kind == OriginKind::File ? header : where;
}

namespace {

// superseded: a problem that one of the check's rows reports in its own way: resolution's first
// failing GitCredential rule, which turns git off (CheckGitCredentials reports every rule of
// every entry, each at its line or its entry's header).
bool superseded(const Problem& p) {
  return p.kind == ProblemKind::Resolution && !p.settings.empty() && p.settings.front().section &&
         p.settings.front().section->id == SectionId::GitCredential;
}

// Placed: the problems of resolution and of the check's own rows, worded by their kind and
// placed at the first of their settings that a file or the command line set (that setting
// then first), or at "default"; a problem placed already keeps its place.
class Placed final : public config::ProblemSink {
 public:
  explicit Placed(const Checked& checked) : checked_(checked) {}

  void Report(Problem p) override {
    if (superseded(p)) return;
    word(checked_, p);
    if (p.origin.kind == OriginKind::None && !place(p)) return;
    problems.push_back(std::move(p));
  }

  std::vector<Problem> problems;

 private:
  // place returns false for a warning that only the shipped defaults cause: that is not the
  // administrator's to mend (the server still logs it).
  bool place(Problem& p) const {
    for (size_t i = 0; i < p.settings.size(); i++) {
      Origin where = checked_.Locate(p.settings[i]);
      if (where.kind == OriginKind::Default) continue;
      p.origin = std::move(where);
      std::rotate(p.settings.begin(), p.settings.begin() + static_cast<std::ptrdiff_t>(i),
                  p.settings.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return true;
    }
    if (p.settings.empty()) return true;
    if (!p.IsError()) return false;
    p.origin = Origin::Of(OriginKind::Default);
    return true;
  }

  // Not owned, so the Checked must outlive this sink. Its cfg is the one being resolved, and
  // suggestions therefore see the values as they stand at the moment of the report.
  const Checked& checked_;
};

// The check's own rows: what the configuration points to, beyond what resolution checks.

// The key file as the server's start takes it: what it refuses is an error, what it warns
// about a warning naming no setting (the file's mode is at fault).
void checkKeyFile(const Checked& c, const ExistingKey& existing, config::ProblemSink& sink) {
  // No key file in the cloud edition; an encrypt run's resolution opened the key file itself and
  // reported what it found.
  if (c.request.cloud || c.request.encryptingValue) return;
  if (!existing.key) {
    // A message that does not name the file (its content cannot be read as a key) is told where.
    std::string message = existing.key.error().Message();
    if (!existing.path.empty() && message.find(existing.path) == std::string::npos) {
      message = util::Sprintf("the key file %s cannot be used: %s", existing.path, message);
    }
    sink.Report({.kind = ProblemKind::KeyFile, .settings = config::KeyFileSettings(), .message = std::move(message)});
  }
  if (!existing.warning.empty()) {
    sink.Report({.kind = ProblemKind::KeyFile, .severity = Severity::Warning, .message = existing.warning});
  }
}

// Secrets: a value that does not open with this server's key is a warning, as the server uses it
// as it stands and warns when it does: plain text, or text that reads as a sealed value (which a
// password of random base64 may be too, so that it cannot be told from a value sealed with
// another key). A sealed value cut short is an error: it is nobody's password.
void checkSecrets(const Checked& c, const ExistingKey& existing, config::ProblemSink& sink) {
  if (c.request.cloud) return;  // no key source: secrets are used as written
  const std::string& keyPath = existing.path;
  const auto& key = existing.key;
  for (const SectionInfo& s : config::Schema()) {
    for (const std::string& sub : s.Subsections(c.cfg)) {
      const void* rec = s.Find(c.cfg, sub);
      for (const KeyInfo& k : s.keys) {
        if (k.kind != config::Kind::Encrypted) continue;
        const config::EncryptedString& v = k.Ref<config::EncryptedString>(rec);
        if (!v.IsSet()) continue;
        Problem p{.kind = ProblemKind::Secret, .settings = {Setting(s, sub, &k)}};
        p.origin = c.Locate(p.settings.front());
        // A subsection's copy of Default_LDAP's value is checked there, not again here.
        if (p.origin.kind == OriginKind::Default) continue;
        const std::string name = SettingText(p);
        const std::string& text = v.String();
        if (key && *key && util::crypt::DecryptString(**key, text)) continue;
        p.severity = Severity::Warning;
        if (auto broken = FindBrokenSealedText(text)) {
          // No password is written so: the server would send the broken text as the password.
          p.severity = Severity::Error;
          p.message = name + " " + broken->message;
          p.suggestion = std::move(broken->suggestion);
        } else if (!looksSealed(text)) {
          p.message = util::Sprintf("%s holds plain text, not a value sealed with this server's key", name);
          p.suggestion = "seal it with \"vmqadmin configure -encrypt-config-value\" and write the sealed text here";
        } else if (!key) {
          p.message = util::Sprintf("%s holds a sealed value that cannot be checked: %s", name, key.error());
        } else if (!*key) {
          p.message = util::Sprintf(
              "%s reads as a sealed value, but this server has no key file yet (%s): the server would make a new "
              "key, which cannot open a value sealed with another",
              name, keyPath);
          p.suggestion = "put the key file it was sealed with in place, or seal the value again once the key exists";
        } else {
          p.message = util::Sprintf(
              "%s reads as a sealed value but does not open with this server's key (%s): it was sealed with another "
              "key, or it is a password that reads as base64; the server uses it as it stands",
              name, keyPath);
          p.suggestion = "if it is sealed, seal the value again with \"vmqadmin configure -encrypt-config-value\"";
        }
        sink.Report(std::move(p));
      }
    }
  }
}

// Files the server reads at start-up when the feature that needs them is in use: each must be a
// regular file that can be read.
void checkFiles(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const config::Configuration& cfg = c.cfg;
  const config::AuthProvider provider = cfg.Authentication.Provider;
  const bool saml = provider == config::AuthProvider::kSAML;
  const bool ldap = provider == config::AuthProvider::kLDAP;
  const bool oauth2 = provider == config::AuthProvider::kOAuth2;
  struct Need {
    config::SettingKey setting;  // in every subsection of a named section
    bool inUse;
    bool mayBeMissing = false;   // resolution reports a missing one already
  };
  // The listener's certificate and key are loaded by CheckTLS.
  const Need needs[] = {
      {S::SAML::IdPMetaDataPath, saml},
      {S::SAML::IdPSigningCertificate, saml},
      {S::SAML::SPEncryptionKey, saml},
      {S::SAML::SPEncryptionCertificate, saml},
      {S::SAML::SPSigningKey, saml},
      {S::SAML::SPSigningCertificate, saml},
      {S::Default_LDAP::TLSCACertificate, ldap},
      {S::Default_LDAP::BindPasswordFile, ldap},
      {S::LDAP::TLSCACertificate, ldap},
      {S::LDAP::BindPasswordFile, ldap},
      {S::OAuth2::ClientSecretFile, oauth2, true},
  };
  for (const Need& n : needs) {
    if (!n.inUse) continue;
    const SectionInfo& s = n.setting.Section();
    const KeyInfo& k = n.setting.Info();
    for (const std::string& sub : s.Subsections(cfg)) {
      const std::string& raw = k.Ref<std::string>(s.Find(cfg, sub));
      if (raw.empty()) continue;
      auto path = cfg.resolveFile(raw, false);
      if (!path) continue;
      auto text = util::ReadRegularFile(*path, 16u << 20);
      if (text) continue;
      if (text.error().Errno() == ENOENT && n.mayBeMissing) continue;
      Problem p{.kind = ProblemKind::SettingFile, .settings = {n.setting.In(sub)}};
      p.origin = c.Locate(p.settings.front());
      // An LDAP subsection's copy of Default_LDAP's value is reported there.
      if (s.named && p.origin.kind == OriginKind::Default) continue;
      p.message = util::Sprintf("%s names a file the server cannot read: %s", SettingText(p), text.error());
      sink.Report(std::move(p));
    }
  }
}

struct CheckRow {
  const char* name;
  void (*run)(const Checked& c, const ExistingKey& key, config::ProblemSink& sink);
};

// A new check of what the configuration points to is a function above and a row here; each
// reports problems with their settings, and those it does not place are placed at the first of
// them that a file or the command line set.
constexpr CheckRow kRows[] = {
    {"key file", checkKeyFile},
    {"secrets", checkSecrets},
    {"files", checkFiles},
    {"listeners", CheckListeners},
    {"directories", CheckDirectories},
    {"path values", CheckPathValues},
    {"values cut at a comment", CheckCutValues},
    {"LDAP", CheckLDAP},
    {"git credentials", CheckGitCredentials},
    {"edition", CheckEdition},
};

// Resolution runs "git --version" to check the git program. A check starts that for the git
// found through PATH at once, while it reads the files, and hands its answer to resolution when
// resolution runs exactly that command; anything else runs as it is asked.
class prefetchingExecer final : public config::execer {
 public:
  explicit prefetchingExecer(std::shared_ptr<config::execer> inner) : inner_(std::move(inner)) {
    // Without a git on the PATH version_ stays invalid, and all commands go to inner_.
    auto path = inner_->LookPath("git");
    if (!path) return;
    path_ = std::move(*path);
    std::shared_ptr<config::outputter> command = inner_->Command(path_, {"--version"});
    // std::launch::async starts the command right away on another thread; the default policy could
    // put it off until get() and save no time. The captured shared pointer keeps the command alive
    // until it is done.
    version_ = std::async(std::launch::async, [command] { return command->Output(); });
  }
  ~prefetchingExecer() override {
    // The answer may never have been asked for, in which case the command can still be running; it
    // is waited for before inner_ is released.
    if (version_.valid()) version_.wait();
  }

  std::unique_ptr<config::outputter> Command(std::string name, std::vector<std::string> args) override {
    // get() uses the future up, so only the first matching call receives the prepared answer and a
    // later one runs git again. A git at another path than the one found has its own version,
    // hence the comparison with path_.
    if (version_.valid() && name == path_ && args == std::vector<std::string>{"--version"}) {
      return std::make_unique<answered>(version_.get());
    }
    return inner_->Command(std::move(name), std::move(args));
  }
  util::Result<std::string> LookPath(const std::string& name) override { return inner_->LookPath(name); }

 private:
  // Stands in for a command that has already run; Output gives the stored result however often it
  // is called.
  class answered final : public config::outputter {
   public:
    explicit answered(util::Result<std::string> out) : out_(std::move(out)) {}
    util::Result<std::string> Output() override { return out_; }

   private:
    util::Result<std::string> out_;
  };

  std::shared_ptr<config::execer> inner_;
  std::string path_;
  std::future<util::Result<std::string>> version_;
};

// Words of -generate-options and names of -generate-sections must mean something.
std::optional<std::string> badGenerateOptions(const config::Request& request) {
  const std::vector<std::string>& words = GenerateOptionWords();
  for (const std::string& piece : config::splitOptions(request.generateOptions)) {
    if (piece.empty() || std::find(words.begin(), words.end(), piece) != words.end()) continue;
    std::string line = util::Sprintf("invalid value %q for -generate-options: expected modified, internal or document, "
                                     "separated by commas",
                                     piece);
    if (auto near = Nearest(piece, words)) line += util::Sprintf("; did you mean %q?", *near);
    return line;
  }
  bool internal = false;
  for (const std::string& piece : config::splitOptions(request.generateOptions)) {
    internal = internal || piece == "internal";
  }
  const std::vector<std::string>& names = request.generateSections;
  for (size_t i = 0; i < names.size(); i++) {
    const std::string& name = names[i];
    if (name.empty() && i == 0) continue;
    const SectionInfo* s = nullptr;
    for (const SectionInfo& each : config::Schema()) {
      if (each.name == name && each.id != SectionId::Default_LDAP) s = &each;
    }
    if (s && (!s->internal || internal)) continue;
    if (s) {
      return util::Sprintf("-generate-sections: the section %s is internal; add -generate-options=internal", name);
    }
    std::vector<std::string> candidates;
    for (const SectionInfo& each : config::Schema()) {
      if (each.id != SectionId::Default_LDAP) candidates.emplace_back(each.name);
    }
    std::string line = util::Sprintf("invalid value %q for -generate-sections: no such section", name);
    if (auto near = Nearest(name, candidates)) line += util::Sprintf("; did you mean %q?", *near);
    return line;
  }
  return std::nullopt;
}

// writtenOver is the file of the run's own (a main configuration file or the migration file,
// by path or as the same file) that -generate-config would replace.
std::optional<std::string> writtenOver(const config::Configuration& cfg, const config::Request& request) {
  if (request.generateFile.empty() || request.generateFile == "-") return std::nullopt;
  auto target = cfg.resolveFile(request.generateFile, false);
  if (!target) return std::nullopt;
  struct stat t{};
  const bool exists = ::stat(target->c_str(), &t) == 0;
  for (const std::string& file : request.sourceFiles) {
    struct stat st{};
    if (file == *target ||
        (exists && ::stat(file.c_str(), &st) == 0 && st.st_dev == t.st_dev && st.st_ino == t.st_ino)) {
      return file;
    }
  }
  return std::nullopt;
}

int commandLineError(const std::string& line) {
  // Flushing first keeps earlier output ahead of this line when both streams go to the same
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\nRun \"vmqadmin configure -h\" for the server's options.\n", line.c_str());
  return 2;
}

// The parser's refusal (the first line of its text), with the nearest option name when the
// option is unknown.
int optionError(const config::flagExit& exit) {
  std::string line = exit.text.substr(0, exit.text.find('\n'));
  if (!exit.undefined.empty()) {
    if (auto near = Nearest(exit.undefined, OptionNames())) line += util::Sprintf("; did you mean -%s?", *near);
  }
  return commandLineError(line);
}

// unreadMainFiles: when the main configuration file (the first) could not be read, or is
// UTF-16, what resolution found at the defaults comes of its settings missing rather than of
// the defaults: that is left out, and the file's problem says what the rest was checked against.
void unreadMainFiles(const Checked& c, std::vector<Problem>& readProblems, std::vector<Problem>& others) {
  const std::vector<std::string> mains = config::MainConfigFiles(c.request);
  if (mains.empty()) return;
  Problem* first = nullptr;
  size_t unread = 0;
  for (Problem& p : readProblems) {
    const bool wholeFile = p.kind == ProblemKind::FileUnreadable ||
                           (p.kind == ProblemKind::FileEncoding && p.origin.line == 0);
    if (!wholeFile || std::find(mains.begin(), mains.end(), p.origin.file) == mains.end()) continue;
    unread++;
    if (p.origin.file == mains.front()) first = &p;
  }
  if (!first) return;
  std::erase_if(others, [](const Problem& p) { return p.origin.kind == OriginKind::Default; });
  const std::string note = unread == mains.size() ? "the rest was checked against defaults only"
                                                  : "the rest was checked without its settings";
  first->suggestion = first->suggestion.empty() ? note : first->suggestion + "; " + note;
}

}  // namespace

const std::vector<std::string>& GenerateOptionWords() {
  static const std::vector<std::string> words = {"modified", "internal", "document"};
  return words;
}

std::expected<Checked, int> Check(std::span<const std::string> serverArgs, const AdminOptions& options,
                                  bool forTask) {
  // The listener's certificate and key cost OpenSSL milliseconds: OpenSSL is set up and they
  // are read on a thread of their own, made now, which takes the resolved configuration when the
  // other rows start and runs beside them; a check that ends before then sends it nothing (the
  // promise, destroyed first, lets the thread end).
  struct TLSInput {
    const Checked* checked;
    const ExistingKey* key;
  };
  struct Collected final : config::ProblemSink {
    void Report(Problem p) override { problems.push_back(std::move(p)); }
    std::vector<Problem> problems;
  } tlsProblems;
  std::future<void> tlsRow;
  std::promise<TLSInput> tlsInput;
  tlsRow = std::async(std::launch::async, [&tlsProblems, input = tlsInput.get_future()]() mutable {
    WarmTLS();
    input.wait();
    try {
      const TLSInput in = input.get();
      CheckTLS(*in.checked, *in.key, tlsProblems);
    } catch (const std::future_error&) {
      // The check ended early.
    }
  });
  Checked c{.cfg = config::NewConfiguration(), .writtenPaths = {}, .writtenGit = {}, .request = {}, .services = {},
            .log = std::make_shared<AdminLogger>(), .fromCommandLine = {}, .problems = {}};
  c.log->Collect();
  c.log->Quiet(options.quiet);
  c.services.SetLogger(c.log);
  c.services.exe = std::make_shared<prefetchingExecer>(c.services.exe);
  c.request.check = std::make_shared<config::ReadCheck>();
  config::LoadOutcome loaded = config::TryLoad(c.cfg, c.request, c.services, !AsksForUsage(serverArgs), true, serverArgs);
  if (!loaded.loaded) {
    util::LogLine(loaded.error.Message());
    return std::unexpected(1);
  }
  // The options, as the loading sequence applies them, noting what they change.
  std::span<const std::string> rest = serverArgs.empty() ? serverArgs : serverArgs.subspan(1);
  const bool setsSettings = std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
    std::string_view name = a;
    while (name.starts_with('-')) name.remove_prefix(1);
    name = name.substr(0, name.find('='));
    return a.size() > 1 && a[0] == '-' && name != "config" && name != "migration-config";
  });
  const auto before = setsSettings ? optionSettings(c.cfg) : decltype(optionSettings(c.cfg)){};
  if (std::optional<config::flagExit> exit = config::parseFlags(c.cfg, c.request, rest)) {
    if (exit->status != 0) return std::unexpected(optionError(*exit));
    std::fflush(stdout);
    // Usage or help text, then the end: a standard error that is gone costs only the text.
    (void)util::WriteFull(STDERR_FILENO, exit->text);
    return std::unexpected(0);
  }
  config::locateEncryptedStrings(c.cfg, "");
  const auto after = setsSettings ? optionSettings(c.cfg) : before;
  for (size_t i = 0; i < after.size() && i < before.size(); i++) {
    if (after[i].second != before[i].second) c.fromCommandLine.push_back(after[i].first);
  }
  if (auto bad = badGenerateOptions(c.request)) return std::unexpected(commandLineError(*bad));
  // A generated file holds no comments and writes in what resolution derived: never in place of
  // the file it was made from, unless asked.
  if (auto file = writtenOver(c.cfg, c.request); file && !options.force) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "vmqadmin: -generate-config would write over %s, which this run reads: its comments would be lost "
                 "and the values that resolution derives written in; write to another file, or add --force\n",
                 file->c_str());
    return std::unexpected(2);
  }

  // What the files hold, in file and line order.
  const config::ReadCheck& read = *c.request.check;
  const std::string migrationFile = config::MigrationFile(c.request);
  const std::vector<std::string>& files = read.Files();
  std::vector<Problem> readProblems = read.Problems();
  for (const config::RepeatedSetting& r : read.Repeats()) {
    Problem p{.kind = ProblemKind::RepeatedSetting,
              .severity = Severity::Warning,
              .settings = {Setting(*r.section, r.sub, r.key)},
              .origin = Origin::At(files[r.file], r.lastLine, r.file)};
    const std::string name = SettingText(p);
    p.message = r.count == 2 ? util::Sprintf("%s is set twice in this file, at lines %d and %d; only the last value "
                                             "counts",
                                             name, r.firstLine, r.lastLine)
                             : util::Sprintf("%s is set %d times in this file, first at line %d; only the last value, "
                                             "at line %d, counts",
                                             name, r.count, r.firstLine, r.lastLine);
    p.suggestion = r.count == 2 ? "remove one of the two lines" : "keep one of the lines";
    readProblems.push_back(std::move(p));
  }
  CheckFileEncodings(read, readProblems);
  for (Problem& p : readProblems) {
    // The server reads on past what its migration file holds: a warning there.
    if (p.origin.file == migrationFile) p.severity = Severity::Warning;
    word(c, p);
  }
  // A run that does something shows the library's lines, its own about the migration file among
  // them; one that writes the configuration to standard output does nothing on disk.
  const config::OptionTask task = config::RequestedTask(c.request);
  const bool showLines = forTask || (task != config::OptionTask::None &&
                                     !(task == config::OptionTask::GenerateConfig && c.request.generateFile == "-"));
  for (const config::ReadCheck::FileFailure& f : read.FileFailures()) {
    // The migration file is optional.
    if (f.migration && (f.error.Errno() == ENOENT || showLines)) continue;
    const size_t order = static_cast<size_t>(std::find(files.begin(), files.end(), f.path) - files.begin());
    readProblems.push_back(
        {.kind = f.migration ? ProblemKind::MigrationFileUnreadable : ProblemKind::FileUnreadable,
         .severity = f.migration ? Severity::Warning : Severity::Error,
         .origin = Origin::At(f.path, 0, order),
         .message = util::Sprintf(f.migration ? "cannot read the migration file: %s" : "cannot read the file: %s",
                                  f.error)});
  }
  // Files that others can change, as the server warns at its start.
  for (size_t i = 0; i < files.size(); i++) {
    const auto& failures = read.FileFailures();
    if (std::any_of(failures.begin(), failures.end(), [&](const auto& f) { return f.path == files[i]; })) continue;
    auto exposed = config::writableByOthers(files[i]);
    if (!exposed) continue;
    readProblems.push_back({.kind = ProblemKind::FileWritableByOthers,
                            .severity = Severity::Warning,
                            .origin = Origin::At(files[i], 0, i),
                            .message = std::move(*exposed),
                            .suggestion = "let only root write the file and the folders above it"});
  }
  SortProblems(readProblems);

  // Resolution, as a dry run: nothing under the data directory is created or repaired; then the
  // check's own rows, and what the loading sequence found and the library logged as a warning
  // or an error meanwhile.
  c.request.ForceDryRun();
  c.writtenPaths = WrittenPaths(c);
  c.writtenGit = c.cfg.GitCredential;
  Placed others(c);
  // What resolution would change in the process (debug regions announced on the standard log,
  // privileges, the sanitizer's headers) is left unchanged: a check changes nothing.
  config::ResolveEffects effects;
  config::ResolveResult r = config::resolveRecord(c.cfg, c.request, c.services, config::DiskFor(c.request),
                                                  util::Context(), &others, effects);
  if (r.background) r.background->Wait();
  const ExistingKey key = ExistingKeySource(c.cfg, c.request);
  // The listener's row runs on its thread meanwhile; its problems are placed after the others.
  tlsInput.set_value({&c, &key});
  // From here the thread reads c and key, which are destroyed before tlsRow: whatever leaves
  // this scope waits for it first.
  struct WaitForTLS {
    std::future<void>& row;
    ~WaitForTLS() { row.wait(); }
  } waitForTLS{tlsRow};
  for (const CheckRow& row : kRows) row.run(c, key, others);
  tlsRow.wait();
  for (Problem& p : tlsProblems.problems) others.Report(std::move(p));
  for (const Problem& p : read.LoadingProblems()) others.Report(p);
  for (const Problem& p : c.log->Logged()) others.Report(p);
  SortProblems(others.problems);
  unreadMainFiles(c, readProblems, others.problems);

  c.problems = std::move(readProblems);
  c.problems.insert(c.problems.end(), std::make_move_iterator(others.problems.begin()),
                    std::make_move_iterator(others.problems.end()));
  c.log->Release(showLines);
  return c;
}

util::Status Report(const Checked& checked, const AdminOptions& options, int jsonFd) {
  std::string out;
  size_t errors = 0, warnings = 0;
  for (const Problem& p : checked.problems) {
    (p.severity == Severity::Error ? errors : warnings)++;
    out += options.format == Format::JSON ? ProblemJSON(p) : ProblemText(p);
  }
  if (options.format == Format::Text && errors > 0 && !options.quiet) {
    std::string files;
    for (const std::string& f : config::MainConfigFiles(checked.request)) files += (files.empty() ? "" : ", ") + f;
    out += util::Sprintf("Configuration is not valid: %d %s", errors, errors == 1 ? "error" : "errors");
    if (warnings > 0) out += util::Sprintf(", %d %s", warnings, warnings == 1 ? "warning" : "warnings");
    out += " in " + files + "\n";
  }
  std::fflush(stdout);
  const bool json = options.format == Format::JSON;
  return util::WriteAll(json ? jsonFd : STDERR_FILENO, out,
                        json && jsonFd == STDOUT_FILENO ? "standard output" : "standard error");
}

std::string Summary(const config::Request& request) {
  std::string files;
  for (const std::string& f : config::MainConfigFiles(request)) {
    if (!files.empty()) files += ", ";
    files += f;
  }
  std::string out = "Configuration is valid: " + files;
  if (request.IsMigrated()) out += " with the migrated settings of " + config::MigrationFile(request);
  out += request.cloud ? "; cloud edition" : "; on-premises edition";
  out += " of Velmora Quorbit v" + project::Version;
  return out;
}

}  // namespace vmq::vmqadmin
