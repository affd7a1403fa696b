/*
 * Turns a configuration record into configuration-file text and puts that text on disk. Write
 * reads the command-line choices, has a Run build the text, resolves the target path and hands
 * both to writeConfigFile. A Run walks the sections in order, asks the settingWriter for each
 * value's text and compares it with the key's default, so that lines that only restate a default
 * come out as comments. Printed values that other defaults refer to are collected on the way, so a
 * section must come after those its defaults name. That table, the scratch buffers and the
 * looked-up environment values belong to one Run.
 */
#include "config/config_write.h"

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

#include "config/config.h"
#include "config/resolve.h"
#include "config/resolve_steps.h"
#include "config/setting_writer.h"
#include "project/project.h"
#include "util/ascii.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/log.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

// Stands in a default for the server's real display name: HoldsDefault compares with the real name
// but prints this text, so the line does not change with the name.
constexpr std::string_view kDisplayNamePlaceholder = "Velmora Quorbit vX.Y.Z-NNNN";
constexpr std::string_view kNodeNameVariable = "$VELMORA_QUORBIT_NODE_NAME";

std::string withoutBackquotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '`') out += c;
  }
  return out;
}

// replaceFirst replaces the first `what` in s (which must hold it) by `with`.
std::string replaceFirst(std::string_view s, std::string_view what, std::string_view with) {
  // Without a match, at would be npos: all of s would be kept and at + what.size() would wrap
  // round to a small offset, repeating most of s. The callers search for the text first or cut it
  // out of s itself.
  size_t at = s.find(what);
  std::string out(s.substr(0, at));
  out += with;
  out += s.substr(at + what.size());
  return out;
}

// Narrows the view in place and copies nothing. Tabs stay, and a view of blanks alone ends up
// empty.
void trimSpaces(std::string_view& s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
}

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

// A default that resolution fills in from something else: an empty value of such a key stands
// for its default.
bool isDerivedDefault(std::string_view def) { return def.find('{') != std::string_view::npos || def == "#DEFAULT_CONCURRENCY"; }

// Only the escapes the reader knows: \" \\ \n \t. Other control characters stay as they are, which
// the reader takes literally between quotes (a line feed is the one byte it cannot).
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    size_t plain = 0;
    while (plain < s.size() && s[plain] != '"' && s[plain] != '\\' && s[plain] != '\n' && s[plain] != '\t') plain++;
    // Plain runs are copied in one piece and only the byte that ended the run is escaped: a"b goes
    // out as a, then \", then b.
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

// Has no letter escapes, unlike appendQuoted: only the quote and the backslash get a backslash, so
// the name a"b is written "a\"b".
void appendSubsectionName(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// One run of the writer: its options and the table of printed values.
class Run {
 public:
  // Keeps references only, so the configuration, the options and the writer must outlive the Run.
  Run(const Configuration& cfg, const WriterOptions& options, const settingWriter& writer)
      : cfg_(cfg), opt_(options), writer_(writer) {}

  std::string Sections(std::span<const SectionInfo> sections) {
    std::string out;
    out.reserve(1 << 17);
    // A bare generate-sections option arrives here as one empty name, because sectionFlags::Set
    // turns "true" into the empty text and splitOptions gives one empty piece for it.
    bool listing = !opt_.Sections.empty() && opt_.Sections.front().empty();
    for (const SectionInfo& s : sections) {
      bool emit = !s.internal || opt_.InternalSettings;
      if (listing) {
        if (emit && s.name != "Default_LDAP") {
          out += '[';
          out += s.name;
          out += "]\n";
        }
        continue;
      }
      std::string_view selectName = s.name;
      std::string printed(s.name);
      // This section stands for LDAP settings given without a name. It is skipped once the
      // configuration has LDAP entries of its own; otherwise it prints as a subsection called
      // "default" and is selected by the name LDAP.
      if (s.name == "Default_LDAP") {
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
        // The name built here serves as the header and as the prefix of the keys in table_. A
        // named section with subsection x gives Section "x"; an empty subsection name leaves the
        // plain section name.
        std::string name = printed;
        if (s.named && !sub.empty()) {
          name += ' ';
          appendSubsectionName(name, sub);
        }
        const void* rec = s.Find(cfg_, sub);
        if (rec == nullptr) continue;
        // Must be set before Keys runs, since Scalar reads it to choose what counts as the
        // default.
        namedScheduler_ = s.name == "Scheduler" && !sub.empty();
        // The header goes first and is taken back when the section prints no line.
        size_t mark = out.size();
        if (emit) {
          out += '[';
          out += name;
          out += "]\n";
        }
        size_t body = out.size();
        // Runs even when emit is false: Keys then prints nothing but still records the values that
        // other defaults refer to.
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
  // Decides for each key whether it is printed, recorded or both, and prepares its documentation
  // and default before handing it to List or Scalar. A key that needs neither is skipped before
  // its value is turned into text.
  void Keys(const SectionInfo& s, const void* rec, const std::string& section, bool emit, std::string& out) {
    const std::vector<const KeyInfo*>& referenced = ReferencedKeys();
    for (const KeyInfo& k : s.keys) {
      bool emitKey = emit && (!k.IsInternal() || opt_.InternalSettings);
      // Keys are matched by address, not by name, so the sections passed in must hold the very
      // KeyInfo objects that Schema() yields; a copied key would not be recorded.
      bool record = std::find(referenced.begin(), referenced.end(), &k) != referenced.end();
      if (!emitKey && !record) continue;
      std::string_view doc;
      if (emitKey && opt_.DocumentSettings) {
        doc = k.doc;
        if (k.IsInternal()) {
          // doc is only a view, so the prefixed text needs storage that lasts until the line is
          // written; the member buffer also spares an allocation per key. def_ below serves the
          // default in the same way.
          doc_.assign("(internal) ").append(k.doc);
          doc = doc_;
        }
      }
      std::string_view def = k.defaultText;
      if (def.find('`') != std::string_view::npos) {
        def_ = withoutBackquotes(def);
        def = def_;
      }
      if (k.IsList()) {
        // A list does not enter table_, so a default can name only a scalar key in braces.
        if (emitKey) List(k, rec, def, doc, out);
      } else {
        Scalar(k, rec, section, def, doc, emitKey, record, out);
      }
    }
  }

  void Scalar(const KeyInfo& k, const void* rec, const std::string& section, std::string_view def,
              std::string_view doc, bool emit, bool record, std::string& out) {
    writer_.writeSettingValue(k, rec, values_);
    // The value is moved out of values_ at once because UnsetSchedulerText below refills the same
    // buffer. A writer that gives no value counts as empty, unquoted text.
    SettingValue v = values_.empty() ? SettingValue{} : std::move(values_.front());
    bool zero = isZeroText(k.kind, v.text);
    std::string unset;
    if (namedScheduler_) {
      // A named scheduler subsection starts with every value unset: that is the value a key left
      // out reads back as, so it serves as the default here.
      unset = UnsetSchedulerText(k);
      // def becomes a view of the local string, which lives to the end of this call. When the
      // unset text is empty, an empty value is still commented out through the zero test below.
      def = unset;
    }
    bool isDefault = HoldsDefault(v.text, def, k.Is(flags::Ci), section, k.name);
    // Recorded after HoldsDefault, so the table has the form that is printed, and before the early
    // return, so keys that print nothing are recorded too. The section part includes any
    // subsection name, which keeps the values of different subsections apart.
    if (record) table_[section + "." + std::string(k.name)] = v.text;
    // A zero value is commented out only where it means "use the default". With default "8" a
    // configured 0 is a real choice and prints as a live line; with "#DEFAULT_CONCURRENCY" the
    // same 0 prints as a comment.
    bool commented = isDefault || (zero && (def.empty() || isDerivedDefault(def)));
    if (!emit || (commented && opt_.ModifiedSettings)) return;
    // Only a live line counts: a commented one is empty or merely repeats the default, so it gives
    // nothing away that was configured.
    if (!commented && k.kind == Kind::Encrypted && !v.text.empty()) secrets_ = true;
    writer_.writeSettingLn(out, k.name, v.text, v.quoted, commented, doc);
  }

  // The keys that some default names in braces ("{Server.DataDir}/db"): only they enter the
  // table of printed values.
  static const std::vector<const KeyInfo*>& ReferencedKeys() {
    // Built on the first call and shared by later runs. The first pass collects the names between
    // braces, so "{Server.DataDir}/db" gives Server.DataDir; the second finds the keys with those
    // names. The list keeps their addresses, so the schema's keys must stay in place for the life
    // of the program.
    static const std::vector<const KeyInfo*> keys = [] {
      std::unordered_set<std::string> names;
      for (const SectionInfo& s : Schema()) {
        for (const KeyInfo& k : s.keys) {
          std::string_view d = k.defaultText;
          size_t open = d.find('{');
          // Without an opening brace, close becomes npos as well, so the one test below covers a
          // missing brace on either side.
          size_t close = open == std::string_view::npos ? open : d.find('}', open + 1);
          if (close != std::string_view::npos) names.emplace(d.substr(open + 1, close - open - 1));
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
  void List(const KeyInfo& k, const void* rec, std::string_view def, std::string_view doc, std::string& out) {
    std::vector<SettingValue>& values = values_;
    writer_.writeSettingValue(k, rec, values);
    // Empty elements go before the comparison, matching ListHoldsDefault, which skips empty pieces
    // of the default.
    std::erase_if(values, [](const SettingValue& v) { return v.text.empty(); });
    bool isDefault = ListHoldsDefault(values, def);
    bool reset = !def.empty();
    // An empty list whose default is not empty is a real change, so it is still written: the bare
    // key alone, which clears the default's elements on reading.
    if (opt_.ModifiedSettings && (isDefault || (values.empty() && !reset))) return;
    bool first = true;
    // Gives the full documentation to the first line that asks and a short reference to the rest,
    // so it must be called once per line, in output order.
    auto nextDoc = [&]() -> std::string_view {
      if (doc.empty()) return {};
      if (first) {
        first = false;
        return doc;
      }
      return "Same as above";
    };
    if (reset) {
      // With default "a, b", the list a, b prints three commented lines: the bare key and one per
      // element. The list c prints the bare key and Key = c, both live.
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
    // Nothing has been printed for this key yet, so one commented line with an empty value shows
    // that it exists.
    if (values.empty() && !reset) writer_.writeSettingLn(out, k.name, "", true, true, doc);
  }

  // The list default: the declared default's comma-separated elements, blanks around them
  // ignored, compared with the list's elements in order.
  static bool ListHoldsDefault(const std::vector<SettingValue>& values, std::string_view def) {
    if (def.empty()) return false;
    size_t i = 0;
    size_t start = 0;
    // The bound includes def.size() so that the last piece is seen. For "a, b" the pieces start at
    // 0 and 2; start then becomes 5, past the length of 4, and the loop ends.
    while (start <= def.size()) {
      size_t end = def.find(',', start);
      if (end == std::string_view::npos) end = def.size();
      std::string_view piece = def.substr(start, end - start);
      trimSpaces(piece);
      start = end + 1;
      if (piece.empty()) continue;
      if (i >= values.size() || values[i].text != piece) return false;
      i++;
    }
    // Fails when the list goes on after the default's last element.
    return i == values.size();
  }

  // HoldsDefault applies the default-detection rules in order; text may become the default's own
  // form.
  bool HoldsDefault(std::string& text, std::string_view def, bool ci, const std::string& section,
                    std::string_view key) {
    if (def.empty()) return false;
    if (text == def) return true;
    // For a key that ignores case, the default's spelling replaces the configured one, so two
    // configurations that differ only in case print the same text.
    if (ci && util::EqualFold(text, def)) {
      text = def;
      return true;
    }
    // The driver name of the SQLite provider stands for the provider's default.
    if (text == "sqlite3" && util::EqualFold(def, "sqlite")) {
      text = "sqlite";
      return true;
    }
    if (def.find(kDisplayNamePlaceholder) != std::string_view::npos) {
      if (text != project::ServerFullDisplayName) return false;
      text = kDisplayNamePlaceholder;
      return true;
    }
    if (def.find("$TMPDIR") != std::string_view::npos) {
      const char* t = std::getenv("TMPDIR");
      // An unset or empty TMPDIR counts as /tmp: the default "$TMPDIR/x" then matches "/tmp/x",
      // which is printed as "$TMPDIR/x" again.
      std::string tmp = (t && *t) ? t : "/tmp";
      if (text != replaceFirst(def, "$TMPDIR", tmp)) return false;
      text = def;
      return true;
    }
    if (def.find("VELMORA_QUORBIT_NODE_NAME") != std::string_view::npos) {
      if (!nodeName_) nodeName_ = getNodeName();
      std::string expanded =
          def.find(kNodeNameVariable) != std::string_view::npos ? replaceFirst(def, kNodeNameVariable, *nodeName_)
                                                                : std::string(def);
      if (text != expanded) return false;
      text = kNodeNameVariable;
      return true;
    }
    if (def.starts_with("./")) {
      if (!cwd_) {
        char buf[PATH_MAX];
        // The closing slash takes the place of the "./" cut from the default: with /srv/ as the
        // folder, "./data" is compared as /srv/data. The fixed folder is used when getcwd fails.
        cwd_ = getcwd(buf, sizeof(buf)) ? std::string(buf) + "/" : std::string("/quorbit/");
      }
      if (text != *cwd_ + std::string(def.substr(2))) return false;
      text = def;
      return true;
    }
    // The brace is replaced by the value recorded for that key: with Server.DataDir printed as
    // /srv/q, "{Server.DataDir}/db" is compared as /srv/q/db.
    if (size_t open = def.find('{'); open != std::string_view::npos) {
      size_t close = def.find('}', open + 1);
      if (close == std::string_view::npos) return false;
      std::string ref(def.substr(open + 1, close - open - 1));
      auto it = table_.find(ref);
      if (it == table_.end()) {
        // Only the first fault is kept. The run goes on with the key treated as changed, and
        // tryWriteConfigText throws the text away at the end.
        if (!fault_) {
          fault_ = util::Errorf("{%s} depends on {%s} but it's declared before it",
                                section + "." + std::string(key), ref);
        }
        return false;
      }
      std::string expanded = replaceFirst(def, "{" + ref + "}", it->second);
      // An empty value is one that resolution has not filled in yet: it stands for the default.
      if (text.empty()) text = expanded;
      return text == expanded;
    }
    if (def == "#DEFAULT_CONCURRENCY") {
      if (!concurrency_) concurrency_ = determineCompilationConcurrency().concurrency;
      if (text != std::to_string(*concurrency_)) return false;
      // Prints 0 instead of the computed number, which would tie the text to the machine it was
      // written on.
      text = "0";
      return true;
    }
    return false;
  }

  // Reads the same key from a scheduler record with nothing set, through the same writer, so both
  // texts have the same form. It overwrites values_.
  std::string UnsetSchedulerText(const KeyInfo& k) {
    static const SchedulerConfig unset = NewUnsetSchedulerConfig();
    writer_.writeSettingValue(k, &unset, values_);
    return values_.empty() ? std::string() : values_.front().text;
  }

  const Configuration& cfg_;
  const WriterOptions& opt_;
  const settingWriter& writer_;
  // Printed values by "Section.Key". It fills up as the sections are walked, so a lookup finds
  // only keys that came earlier.
  std::unordered_map<std::string, std::string> table_;
  std::vector<SettingValue> values_;  // scratch: the value texts of one key
  std::string doc_;  // scratch: "(internal) " and a documentation text
  std::string def_;  // scratch: a default without its backquotes
  bool namedScheduler_ = false;
  bool secrets_ = false;
  std::optional<util::Error> fault_;
  // Each of these three is looked up when a default first needs it and then kept, so one run
  // judges all keys by the same answer.
  std::optional<std::string> nodeName_;
  std::optional<std::string> cwd_;
  std::optional<std::int64_t> concurrency_;
};

void logLine(const Configuration& cfg, const std::string& line) {
  if (cfg.logger_) {
    cfg.logger_->Line(line);
  } else {
    util::LogLine(line);
  }
}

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
  // The documentation is added without escapes, so it has to be a single line: a line feed in it
  // would start a new line of the file.
  if (!documentation.empty()) {
    out += " # ";
    out += documentation;
  }
  out += '\n';
}

void defaultSettingWriter::writeSettingValue(const KeyInfo& key, const void* record,
                                             std::vector<SettingValue>& out) const {
  // Callers pass the same vector for key after key, so what the last one left must go first.
  out.clear();
  if (key.kind == Kind::Duration) {
    out.push_back({DurationToConfigString(key.Ref<Duration>(record)), false});
    return;
  }
  bool quoted = !(key.kind == Kind::Bool || key.kind == Kind::Int || key.kind == Kind::Float ||
                  key.kind == Kind::Port);
  // Kept per thread so that its storage is reused from key to key. The strings are moved out
  // below, and the clear removes the emptied ones on the next call.
  thread_local std::vector<std::string> texts;
  texts.clear();
  key.texts(key.addr(const_cast<void*>(record)), texts);
  for (std::string& t : texts) out.push_back({std::move(t), quoted});
}

util::Result<std::string> tryWriteConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                                             const WriterOptions& options, const settingWriter& writer,
                                             bool* secretsWritten) {
  Run run(cfg, options, writer);
  std::string out = run.Sections(sections);
  // Checked before secretsWritten is set, so a failed run leaves the caller's flag as it was.
  if (run.Fault()) return util::Fail(*run.Fault());
  if (secretsWritten) *secretsWritten = run.SecretsWritten();
  return out;
}

std::string writeConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                            const WriterOptions& options, const settingWriter& writer, bool* secretsWritten) {
  auto text = tryWriteConfigText(cfg, sections, options, writer, secretsWritten);
  // FatalLine ends the program, so the text is taken out below only when there is one.
  if (!text) util::FatalLine(text.error().Message());
  return std::move(*text);
}

// Hands a schema fault back to the caller, where WriteCanonical would stop the program.
util::Result<std::string> TryWriteCanonical(const Configuration& cfg, const WriterOptions& options) {
  return tryWriteConfigText(cfg, Schema(), options, defaultSettingWriter{});
}

std::string WriteCanonical(const Configuration& cfg, const WriterOptions& options) {
  return writeConfigText(cfg, Schema(), options, defaultSettingWriter{});
}

util::Status writeConfigFile(const std::string& path, std::string_view text, const ConfigFileMode& how) {
  std::string target = path;
  struct stat st{};
  // The link is resolved first because the final rename would otherwise put the new file in place
  // of the link. The weak form also accepts a target that does not exist yet.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {
    if (!how.writeThroughStreams) return util::Fail(util::Errorf("write %s: not a regular file", path));
    // Opened without O_CREAT or O_TRUNC, since the device or FIFO is already there. O_NOCTTY keeps
    // a terminal from becoming the process's controlling terminal.
    util::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return util::Fail(util::SysError("open " + path, errno));
    if (auto w = util::WriteAll(fd.Get(), text, path); !w) return w;
    return fd.Close(path);
  }
  // The mask drops the file type and keeps the permission and special bits: 0100640 becomes 0640.
  const mode_t mode = existed && how.keepMode ? (st.st_mode & 07777) : how.mode;
  std::optional<util::Ownership> owner;
  // Set for root alone, whose new file would otherwise belong to root and might shut out the
  // account that owned the old one.
  if (existed && ::geteuid() == 0) owner = util::Ownership{st.st_uid, st.st_gid};
  // The new file is the writer's: replacing another account's file would take it from them.
  if (existed && ::geteuid() != 0 && st.st_uid != ::geteuid()) {
    return util::Fail("replace %s: the file belongs to another account; run as root or as its owner", path);
  }
  return util::WriteFileAtomic(target, text, mode, util::Replace::kYes, owner);
}

void Write(Configuration& cfg) {
  logLine(cfg, "Generating " + project::ServerFullDisplayName + " configuration");
  WriterOptions options;
  // Pieces are compared exactly, and unknown ones are ignored without a message. "modified,
  // document" sets two options, since the blank is trimmed.
  for (const std::string& piece : splitOptions(cfg.generateOptions_)) {
    if (piece == "modified") options.ModifiedSettings = true;
    if (piece == "internal") options.InternalSettings = true;
    if (piece == "document") options.DocumentSettings = true;
  }
  options.Sections = cfg.generateSections_;
  bool secrets = false;
  // The text is complete before any path is touched, so a schema fault stops the program with the
  // old file still in place.
  std::string text = writeConfigText(cfg, Schema(), options, defaultSettingWriter{}, &secrets);
  // The false leaves out the check that the file exists, as it may be created here.
  auto path = cfg.resolveFile(cfg.generateFile_, false);
  if (!path) {
    logLine(cfg, util::Sprintf("Failed to generate config file: %s", path.error().Message()));
    return;
  }
  cfg.generateFile_ = *path;
  // A secret printed as configured may be plain text: such a file is for its owner alone.
  ConfigFileMode how;
  // keepMode stays false, so an existing 0644 file is narrowed to 0600 once a secret goes into it.
  how.mode = secrets ? 0600 : 0644;
  how.writeThroughStreams = true;
  if (auto st = writeConfigFile(*path, text, how); !st) {
    logLine(cfg, util::Sprintf("Failed to generate config file: %s", st.error().Message()));
    return;
  }
  logLine(cfg, util::Sprintf("Generated server configuration into: %s", *path));
}

std::string DurationToConfigString(Duration span) {
  using namespace std::chrono;
  nanoseconds d = span.Value();
  if (d.count() == 0) return "0";
  std::string out;
  double inHours = duration<double, std::ratio<3600>>(d).count();
  // Exactly 24 hours stays "24h"; anything longer is split into whole days and a rest, so 25 hours
  // give "1d" and one hour.
  if (inHours > 24) {
    long long days = static_cast<long long>(inHours) / 24;
    out = std::to_string(days) + "d";
    d -= std::chrono::hours(days * 24);
  }
  out += util::DurationString(d);
  auto cut = [&](std::string_view suffix) {
    // Each suffix has three characters but only the last two go, which keeps the unit before the
    // zero. The order matters: "1h0m0s" loses "0s" first, and only then does "1h0m" end in "h0m"
    // and become "1h".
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
  // The end is tested after the piece is stored, so the text after the last comma always counts:
  // "a," gives "a" and an empty piece.
  while (true) {
    size_t end = text.find(',', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    trimSpaces(piece);
    out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

util::Status sectionFlags::Set(std::string_view text) {
  // Names are added to what is there, so an option given twice adds up. The empty name from a bare
  // option asks for the header listing only when it comes first.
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
