#include "config/schema/config_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "config/schema/setting_keys.h"
#include "config/schema/setting_writer.h"
#include "project/project.h"
#include "util/ascii.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/log.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

// The zero value of each kind, as writeSettingValue prints it.
bool isZeroText(Kind kind, std::string_view text) {
  switch (kind) {
    case Kind::Bool:
      return text == "false";
    case Kind::Int:
    case Kind::Float:
    case Kind::Duration:
    case Kind::Port:
      return text == "0";
    default:
      return text.empty();
  }
}

// Only the escapes the reader knows: \" \\ \n \t. Other control characters stay as they are, which
// the reader takes literally between quotes (a line feed is the one byte it cannot).
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    size_t plain = 0;
    while (plain < s.size() && s[plain] != '"' && s[plain] != '\\' && s[plain] != '\n' && s[plain] != '\t') plain++;
    out.append(s.data(), plain);
    s.remove_prefix(plain);
    if (s.empty()) break;
    out += '\\';
    switch (s.front()) {
      case '\n':
        out += 'n';
        break;
      case '\t':
        out += 't';
        break;
      default:
        out += s.front();
    }
    s.remove_prefix(1);
  }
  out += '"';
}

void appendSubsectionName(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// One run of the writer: its options and the table of printed values.
class writerRun {
 public:
  writerRun(const Configuration& cfg, const WriterOptions& options, const settingWriter& writer)
      : cfg_(cfg), opt_(options), writer_(writer) {}

  std::string Sections(std::span<const SectionInfo> sections) {
    std::string out;
    out.reserve(1 << 17);
    bool listing = !opt_.Sections.empty() && opt_.Sections.front().empty();
    for (const SectionInfo& s : sections) {
      bool emit = !s.internal || opt_.InternalSettings;
      if (listing) {
        if (emit && s.id != SectionId::Default_LDAP) {
          out += '[';
          out += s.name;
          out += "]\n";
        }
        continue;
      }
      std::string_view selectName = s.name;
      std::string printed(s.name);
      if (s.id == SectionId::Default_LDAP) {
        if (!cfg_.LDAP.empty()) continue;
        selectName = "LDAP";
        printed = "LDAP \"default\"";
      }
      if (emit && !opt_.Sections.empty()) {
        emit = std::find(opt_.Sections.begin(), opt_.Sections.end(), selectName) != opt_.Sections.end();
      }
      // Sections that are not printed still enter their values in the table, so that a default
      // naming one of their keys in braces is judged the same whatever the selection.
      for (const std::string& sub : s.Subsections(cfg_)) {
        std::string name = printed;
        if (s.named && !sub.empty()) {
          name += ' ';
          appendSubsectionName(name, sub);
        }
        const void* rec = s.Find(cfg_, sub);
        if (rec == nullptr) continue;
        namedScheduler_ = s.id == SectionId::Scheduler && !sub.empty();
        // The header goes first and is taken back when the section prints no line.
        size_t mark = out.size();
        if (emit) {
          out += '[';
          out += name;
          out += "]\n";
        }
        size_t body = out.size();
        Keys(s, rec, name, emit, out);
        if (!emit) continue;
        if (out.size() == body) {
          out.resize(mark);
        } else {
          out += '\n';
        }
      }
    }
    return out;
  }

  bool SecretsWritten() const { return secrets_; }
  // The first fault of the schema met: a default naming in braces a key declared after it.
  const std::optional<util::Error>& Fault() const { return fault_; }

 private:
  void Keys(const SectionInfo& s, const void* rec, const std::string& section, bool emit, std::string& out) {
    const std::vector<const KeyInfo*>& referenced = ReferencedKeys();
    for (const KeyInfo& k : s.keys) {
      bool emitKey = emit && (!k.IsInternal() || opt_.InternalSettings);
      bool record = std::find(referenced.begin(), referenced.end(), &k) != referenced.end();
      if (!emitKey && !record) continue;
      std::string_view doc;
      if (emitKey && opt_.DocumentSettings) {
        doc = k.doc;
        if (k.IsInternal()) {
          doc_.assign("(internal) ").append(k.doc);
          doc = doc_;
        }
      }
      if (k.IsList()) {
        if (emitKey) List(k, rec, k.parsedDefault, doc, out);
      } else {
        Scalar(k, rec, section, doc, emitKey, record, out);
      }
    }
  }

  void Scalar(const KeyInfo& k, const void* rec, const std::string& section, std::string_view doc, bool emit,
              bool record, std::string& out) {
    writer_.writeSettingValue(k, rec, values_);
    SettingValue v = values_.empty() ? SettingValue{} : std::move(values_.front());
    bool zero = isZeroText(k.kind, v.text);
    const DefaultText* def = &k.parsedDefault;
    DefaultText unset;
    if (namedScheduler_) {
      // A named scheduler subsection starts with every value unset: that is the value a key left
      // out reads back as, so it serves as the default here.
      unset = ParseDefaultText(UnsetSchedulerText(k));
      def = &unset;
    }
    bool isDefault = HoldsDefault(v.text, *def, k.Is(flags::Ci), section, k.name);
    if (record) table_[section + "." + std::string(k.name)] = v.text;
    // A default that resolution fills in from something else: an empty value stands for it.
    bool commented = isDefault || (zero && (def->form == DefaultForm::kZero || def->IsDerived()));
    if (!emit || (commented && opt_.ModifiedSettings)) return;
    if (!commented && k.kind == Kind::Encrypted && !v.text.empty()) secrets_ = true;
    writer_.writeSettingLn(out, k.name, v.text, v.quoted, commented, doc);
  }

  // The keys that some default names in braces ("{Server.DataDir}/db"): only they enter the
  // table of printed values.
  static const std::vector<const KeyInfo*>& ReferencedKeys() {
    static const std::vector<const KeyInfo*> keys = [] {
      std::unordered_set<std::string> names;
      for (const SectionInfo& s : Schema()) {
        for (const KeyInfo& k : s.keys) {
          if (k.parsedDefault.form == DefaultForm::kReference) names.insert(k.parsedDefault.reference);
        }
      }
      std::vector<const KeyInfo*> out;
      for (const SectionInfo& s : Schema()) {
        for (const KeyInfo& k : s.keys) {
          if (names.contains(std::string(s.name) + "." + std::string(k.name))) out.push_back(&k);
        }
      }
      return out;
    }();
    return keys;
  }

  // A list key whose default is not empty starts a fresh record with the default's elements, and
  // elements read from a file are appended to them; its lines therefore begin with a bare key,
  // which empties the list, so that the text reads back as the list it was written from.
  void List(const KeyInfo& k, const void* rec, const DefaultText& def, std::string_view doc, std::string& out) {
    std::vector<SettingValue>& values = values_;
    writer_.writeSettingValue(k, rec, values);
    std::erase_if(values, [](const SettingValue& v) { return v.text.empty(); });
    bool isDefault = ListHoldsDefault(values, def);
    bool reset = def.form != DefaultForm::kZero;
    if (opt_.ModifiedSettings && (isDefault || (values.empty() && !reset))) return;
    bool first = true;
    auto nextDoc = [&]() -> std::string_view {
      if (doc.empty()) return {};
      if (first) {
        first = false;
        return doc;
      }
      return "Same as above";
    };
    if (reset) {
      if (isDefault) out += "; ";
      out += k.name;
      if (std::string_view d = nextDoc(); !d.empty()) {
        out += " # ";
        out += d;
      }
      out += '\n';
    }
    for (const SettingValue& v : values) {
      writer_.writeSettingLn(out, k.name, v.text, v.quoted, isDefault, nextDoc());
    }
    if (values.empty() && !reset) writer_.writeSettingLn(out, k.name, "", true, true, doc);
  }

  // The list default: the declared default's elements (ListDefaultElements), compared with the
  // list's elements in order.
  static bool ListHoldsDefault(const std::vector<SettingValue>& values, const DefaultText& def) {
    if (def.form == DefaultForm::kZero) return false;
    const std::vector<std::string> elements = ListDefaultElements(def.text);
    if (elements.size() != values.size()) return false;
    for (size_t i = 0; i < elements.size(); i++) {
      if (values[i].text != elements[i]) return false;
    }
    return true;
  }

  // HoldsDefault applies the default-detection rules in order; text may become the default's own
  // form.
  bool HoldsDefault(std::string& text, const DefaultText& def, bool ci, const std::string& section,
                    std::string_view key) {
    if (def.form == DefaultForm::kZero) return false;
    if (text == def.text) return true;
    if (ci && util::EqualFold(text, def.text)) {
      text = def.text;
      return true;
    }
    // The driver name of the SQLite provider stands for the provider's default.
    if (text == "sqlite3" && util::EqualFold(def.text, "sqlite")) {
      text = "sqlite";
      return true;
    }
    switch (def.form) {
      case DefaultForm::kDisplayName:
        return Expands(text, def, project::ServerFullDisplayName.str());
      case DefaultForm::kTempDir:
        return Expands(text, def, TempDirValue());
      case DefaultForm::kNodeName:
        if (!nodeName_) nodeName_ = getNodeName();
        return Expands(text, def, *nodeName_);
      case DefaultForm::kInstallRelative:
        if (!cwd_) {
          char buf[PATH_MAX];
          cwd_ = getcwd(buf, sizeof(buf)) ? std::string(buf) + "/" : std::string("/quorbit/");
        }
        return Expands(text, def, *cwd_);
      case DefaultForm::kReference: {
        auto it = table_.find(def.reference);
        if (it == table_.end()) {
          if (!fault_) {
            fault_ = util::Errorf("{%s} depends on {%s} but it's declared before it",
                                  section + "." + std::string(key), def.reference);
          }
          return false;
        }
        std::string expanded = def.With(it->second);
        // An empty value is one that resolution has not filled in yet: it stands for the default.
        // The expanded value is printed, and recorded, so that later references see it.
        if (text.empty()) text = expanded;
        return text == expanded;
      }
      case DefaultForm::kConcurrency:
        if (!concurrency_) concurrency_ = determineCompilationConcurrency().concurrency;
        if (text != std::to_string(*concurrency_)) return false;
        text = "0";
        return true;
      case DefaultForm::kZero:
      case DefaultForm::kLiteral:
        break;
    }
    return false;
  }

  // Expands: text is the default with its symbolic part standing for `value`; it then becomes
  // the default as declared.
  static bool Expands(std::string& text, const DefaultText& def, std::string_view value) {
    if (text != def.With(value)) return false;
    text = def.text;
    return true;
  }

  std::string UnsetSchedulerText(const KeyInfo& k) {
    static const SchedulerConfig unset = NewUnsetSchedulerConfig();
    writer_.writeSettingValue(k, &unset, values_);
    return values_.empty() ? std::string() : values_.front().text;
  }

  const Configuration& cfg_;
  const WriterOptions& opt_;
  const settingWriter& writer_;
  std::unordered_map<std::string, std::string> table_;
  std::vector<SettingValue> values_;  // scratch: the value texts of one key
  std::string doc_;  // scratch: "(internal) " and a documentation text
  bool namedScheduler_ = false;
  bool secrets_ = false;
  std::optional<util::Error> fault_;
  std::optional<std::string> nodeName_;
  std::optional<std::string> cwd_;
  std::optional<std::int64_t> concurrency_;
};

}  // namespace

void defaultSettingWriter::writeSettingLn(std::string& out, std::string_view name, std::string_view value,
                                          bool quoted, bool commentedOut, std::string_view documentation) const {
  if (commentedOut) out += "; ";
  out += name;
  out += " = ";
  if (quoted) {
    appendQuoted(out, value);
  } else {
    out += value;
  }
  if (!documentation.empty()) {
    out += " # ";
    out += documentation;
  }
  out += '\n';
}

void defaultSettingWriter::writeSettingValue(const KeyInfo& key, const void* record,
                                             std::vector<SettingValue>& out) const {
  out.clear();
  if (key.kind == Kind::Duration) {
    out.push_back({DurationToConfigString(key.Ref<Duration>(record)), false});
    return;
  }
  bool quoted = !(key.kind == Kind::Bool || key.kind == Kind::Int || key.kind == Kind::Float ||
                  key.kind == Kind::Port);
  thread_local std::vector<std::string> texts;
  texts.clear();
  key.appendTexts(key.addr(const_cast<void*>(record)), texts);
  for (std::string& t : texts) out.push_back({std::move(t), quoted});
}

util::Result<std::string> tryWriteConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                                             const WriterOptions& options, const settingWriter& writer,
                                             bool* secretsWritten) {
  writerRun run(cfg, options, writer);
  std::string out = run.Sections(sections);
  if (run.Fault()) return util::Fail(*run.Fault());
  if (secretsWritten) *secretsWritten = run.SecretsWritten();
  return out;
}

std::string writeConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                            const WriterOptions& options, const settingWriter& writer, bool* secretsWritten) {
  auto text = tryWriteConfigText(cfg, sections, options, writer, secretsWritten);
  if (!text) util::FatalLine(text.error().Message());
  return std::move(*text);
}

util::Result<std::string> TryWriteCanonical(const Configuration& cfg, const WriterOptions& options) {
  return tryWriteConfigText(cfg, Schema(), options, defaultSettingWriter{});
}

std::string WriteCanonical(const Configuration& cfg, const WriterOptions& options) {
  return writeConfigText(cfg, Schema(), options, defaultSettingWriter{});
}

util::Status writeConfigFile(const std::string& path, std::string_view text, const ConfigFileMode& how) {
  std::string target = path;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {
    if (!how.writeThroughStreams) return util::Fail(util::Errorf("write %s: not a regular file", path));
    util::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return util::Fail(util::SysError("open " + path, errno));
    if (auto w = util::WriteAll(fd.Get(), text, path); !w) return w;
    return fd.Close(path);
  }
  const mode_t mode = existed && how.keepMode ? (st.st_mode & 07777) : how.mode;
  std::optional<util::Ownership> owner;
  if (existed && ::geteuid() == 0) owner = util::Ownership{st.st_uid, st.st_gid};
  // The new file is the writer's: replacing another account's file would take it from them.
  if (existed && ::geteuid() != 0 && st.st_uid != ::geteuid()) {
    return util::Fail("replace %s: the file belongs to another account; run as root or as its owner", path);
  }
  return util::WriteFileAtomic(target, text, mode, util::Replace::kYes, owner);
}

util::Status Write(const Configuration& cfg, Request& request, const Services& services) {
  logger::Logger& log = services.Log();
  log.Logf("Generating %s configuration", project::FullDisplayName(request.cloud));
  WriterOptions options;
  for (const std::string& piece : splitOptions(request.generateOptions)) {
    if (piece == "modified") options.ModifiedSettings = true;
    if (piece == "internal") options.InternalSettings = true;
    if (piece == "document") options.DocumentSettings = true;
  }
  options.Sections = request.generateSections;
  bool secrets = false;
  std::string text = writeConfigText(cfg, Schema(), options, defaultSettingWriter{}, &secrets);
  const auto failed = [&log](util::Error e) -> util::Status {
    log.Errorf("Failed to generate config file: %s", e.Message());
    return util::Fail(std::move(e));
  };
  auto path = cfg.resolveFile(request.generateFile, false);
  if (!path) return failed(std::move(path.error()));
  request.generateFile = *path;
  // A secret printed as configured may be plain text: such a file is for its owner alone.
  ConfigFileMode how;
  how.mode = secrets ? 0600 : 0644;
  how.writeThroughStreams = true;
  if (auto st = writeConfigFile(*path, text, how); !st) return failed(std::move(st.error()));
  log.Logf("Generated server configuration into: %s", *path);
  return {};
}

std::string DurationToConfigString(Duration span) {
  using namespace std::chrono;
  nanoseconds d = span.Value();
  if (d.count() == 0) return "0";
  std::string out;
  double inHours = duration<double, std::ratio<3600>>(d).count();
  if (inHours > 24) {
    long long days = static_cast<long long>(inHours) / 24;
    out = std::to_string(days) + "d";
    d -= std::chrono::hours(days * 24);
  }
  out += util::DurationString(d);
  auto cut = [&](std::string_view suffix) {
    if (out.ends_with(suffix)) out.resize(out.size() - 2);
  };
  cut("d0s");
  cut("m0s");
  cut("h0m");
  return out == "1m" ? "60s" : out;
}

std::vector<std::string> splitOptions(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(',', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

util::Status sectionFlags::Set(std::string_view text) {
  std::vector<std::string>& list = target_ ? *target_ : own_;
  for (std::string& piece : splitOptions(text == "true" ? std::string_view() : text)) list.push_back(std::move(piece));
  return {};
}

std::string sectionFlags::String() const {
  std::string out;
  const std::vector<std::string>& list = Get();
  for (size_t i = 0; i < list.size(); i++) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out;
}

}  // namespace vmq::config
