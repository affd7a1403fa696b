#include "config/schema/ini_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/schema/config.h"
#include "util/ascii.h"
#include "util/sprintf.h"
#include "util/unicode.h"

namespace vmq::config {
namespace {

constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Name lookups without allocation: names lower-cased ("-" as "_"), in open-addressing tables
// keyed by a hash of the lowered name.
struct NameTable {
  static constexpr size_t kSlots = 256;  // more than twice the largest section's key count
  struct Slot {
    std::uint32_t hash = 0;
    std::string name;
    const void* value = nullptr;
  };
  std::vector<Slot> slots = std::vector<Slot>(kSlots);

  void Add(std::string lowered, const void* value) {
    std::uint32_t h = HashFolded(lowered);
    size_t i = h % kSlots;
    while (slots[i].value) i = (i + 1) % kSlots;
    slots[i] = {h, std::move(lowered), value};
  }
  // Find looks up a name as written: letters compare without regard to case, "-" matches "_".
  const void* Find(std::string_view name) const {
    const std::uint32_t h = HashFolded(name);
    for (size_t i = h % kSlots;; i = (i + 1) % kSlots) {
      const Slot& s = slots[i];
      if (!s.value) return nullptr;
      if (s.hash == h && s.name.size() == name.size() && SameFolded(s.name, name)) return s.value;
    }
  }

  static char Fold(char c) { return c == '-' ? '_' : util::AsciiLower(c); }
  // HashFolded looks at the length and three letters only: the names of one table differ there
  // often enough, and the comparison that follows a hit reads the whole name anyway.
  static std::uint32_t HashFolded(std::string_view name) {
    if (name.empty()) return 0;
    const auto at = [&name](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(Fold(name[i]))); };
    return (static_cast<std::uint32_t>(name.size()) * 2654435761u) ^ (at(0) * 40503u) ^ (at(name.size() / 2) * 131u) ^
           at(name.size() - 1);
  }
  static bool SameFolded(std::string_view lowered, std::string_view name) {
    for (size_t i = 0; i < name.size(); i++) {
      if (lowered[i] != Fold(name[i])) return false;
    }
    return true;
  }
};

struct Index {
  struct Section {
    const SectionInfo* info;
    NameTable keys;
  };
  std::vector<Section> sections;
  NameTable byName;

  Index() {
    sections.reserve(Schema().size());
    for (const SectionInfo& s : Schema()) {
      Section& sec = sections.emplace_back(Section{&s, {}});
      for (const KeyInfo& k : s.keys) sec.keys.Add(lowered(k.name), &k);
    }
    for (const Section& sec : sections) byName.Add(lowered(sec.info->name), &sec);
  }

  static std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = NameTable::Fold(c);
    return out;
  }

  const Section* FindSection(std::string_view name) const { return static_cast<const Section*>(byName.Find(name)); }

  static const KeyInfo* FindKey(const Section& s, std::string_view name) {
    return static_cast<const KeyInfo*>(s.keys.Find(name));
  }
};

const Index& schemaIndex() {
  static const Index idx;
  return idx;
}

constexpr size_t kMaxNotes = 20;

// ASCII name characters after the first: letters, digits and "-" in section names, and "_"
// as well in keys.
constexpr unsigned char kSectionChar = 1, kKeyChar = 2;
constexpr auto kNameChars = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 128; c++) {
    if (isLetter(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-') t[c] = kSectionChar | kKeyChar;
  }
  t['_'] = kKeyChar;
  return t;
}();

// Characters that end a run of ordinary characters inside quotes.
constexpr auto kQuotedPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = c != '\n' && c != '\r' && c != '"' && c != '\\';
  return t;
}();

// Characters that end the plain part of a value: line ends, quotes, backslashes, comments.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = c != '\n' && c != '\r' && c != '"' && c != '\\' && c != ';' && c != '#';
  return t;
}();

// serverRead is the sink of the server's own read: it stops at the first statement that fails
// and makes its error of what it was told, each at its line ("... (line N)"), in line order, with
// at most kMaxNotes unknown names.
class serverRead final : public ReadSink {
 public:
  bool KeepsReading() const override { return false; }

  void Report(Problem p) override {
    const bool note = p.kind == ProblemKind::UnknownSection || p.kind == ProblemKind::UnexpectedSubsection ||
                      p.kind == ProblemKind::UnknownKey;
    if (note && notes_ >= kMaxNotes) {
      droppedNotes_++;
      return;
    }
    if (note) notes_++;
    messages_.push_back({p.origin.line, util::Sprintf("%s (line %d)", p.message, p.origin.line)});
  }

  util::Status Status() {
    if (messages_.empty()) return {};
    std::stable_sort(messages_.begin(), messages_.end(),
                     [](const Message& a, const Message& b) { return a.line < b.line; });
    std::string out;
    for (const Message& m : messages_) {
      if (!out.empty()) out += "; ";
      out += m.text;
    }
    if (droppedNotes_ > 0) out += util::Sprintf("; and %d more", droppedNotes_);
    return util::Fail(util::Error(std::move(out)));
  }

 private:
  struct Message {
    size_t line;
    std::string text;
  };
  std::vector<Message> messages_;
  size_t notes_ = 0;
  size_t droppedNotes_ = 0;
};

class Reader {
 public:
  Reader(Configuration& cfg, std::string_view text, ReadSink& sink) : cfg_(cfg), text_(text), sink_(sink) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    bad_ = util::FindInvalidText(text_);
    if (bad_ != std::string_view::npos) badLine_ = LineAt(bad_);
    firstBad_ = bad_;
    firstBadLine_ = badLine_;
  }

  // Pass1 reads the whole text, applying the plain sections and noting where the sections with
  // named subsections begin. Returns the position of the statement that failed, or npos (a read
  // that keeps reading recovers after each failure and always reads to the end).
  size_t Pass1() {
    pass_ = 1;
    while (pos_ < text_.size()) {
      size_t start = pos_;
      if (Statement()) continue;
      if (!sink_.KeepsReading()) return start;
      Recover();
    }
    return std::string_view::npos;
  }

  // Pass2 applies the sections with named subsections that begin before `limit`.
  void Pass2(size_t limit) {
    pass_ = 2;
    bad_ = firstBad_;
    badLine_ = firstBadLine_;
    badReported_ = false;
    for (auto [start, line] : namedHeaders_) {
      if (start >= limit) return;
      pos_ = start;
      line_ = line;
      if (!Statement() && !sink_.KeepsReading()) return;
      while (pos_ < text_.size() && pos_ < limit) {
        SkipBlanks();
        if (Peek() == '[') break;
        if (Statement()) continue;
        if (!sink_.KeepsReading()) return;
        Recover();
      }
    }
  }

 private:
  enum class Place { None, Skip, Apply };

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // AtLineEnd: at a line feed, a carriage return before one, or the end of the text.
  bool AtLineEnd() const { return AtEnd() || Peek() == '\n' || (Peek() == '\r' && Peek(1) == '\n'); }

  void SkipBlanks() {
    while (!AtEnd() && isBlank(text_[pos_])) pos_++;
  }

  // SkipLine moves past the next line feed (comments included).
  void SkipLine() {
    const void* nl = AtEnd() ? nullptr : std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    if (!nl) {
      pos_ = text_.size();
      return;
    }
    pos_ = static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
    line_++;
  }

  bool Fail(size_t line, std::string text, ProblemKind kind = ProblemKind::Syntax) {
    if (bad_ <= pos_) return FailText();
    // The second pass reads the named sections again: only what it applies is new.
    if (pass_ == 2 && kind != ProblemKind::BadValue && kind != ProblemKind::TooManySubsections) return false;
    Problem p = Found(kind, line);
    p.message = std::move(text);
    if (kind == ProblemKind::BadValue) {
      p.written.key.assign(key_);
      p.written.value.assign(value_);
      if (key_info_) p.settings.emplace_back(*section_->info, sub_, key_info_);
    }
    sink_.Report(std::move(p));
    return false;
  }

  // Clean is true while the statement read so far holds no NUL and no invalid UTF-8; a statement
  // that does fails there, before anything of it is applied.
  bool Clean() { return pos_ <= bad_ || FailText(); }

  bool FailText() {
    if (pass_ == 1 && !badReported_) {
      Problem p = Found(ProblemKind::Text, badLine_);
      p.message = text_[bad_] == '\0' ? "illegal character NUL" : "illegal UTF-8 encoding";
      sink_.Report(std::move(p));
    }
    badReported_ = true;
    return false;
  }

  size_t LineAt(size_t at) const {
    return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<ptrdiff_t>(at), '\n'));
  }

  // Found is a problem of the current statement, at its line of the file.
  Problem Found(ProblemKind kind, size_t line) const {
    Problem p;
    p.kind = kind;
    p.origin.kind = OriginKind::File;
    p.origin.line = line;
    p.written.section.assign(sectionName_);
    p.written.sub = sub_;
    p.written.matched = section_ ? section_->info : nullptr;
    return p;
  }

  // Recover moves a read that keeps reading past a statement that failed: to the start of the next line
  // (the statement may have got there already), and out of a section whose header failed, so
  // that its keys are not taken for keys of the section before. A bad byte in the part of the
  // line that is skipped is reported too.
  void Recover() {
    if (!consumed_) SkipLine();
    if (headerStart_ == statementStart_) {
      place_ = Place::Skip;
      section_ = nullptr;
    }
    if (bad_ < pos_ && !badReported_) FailText();
  }

  // NextBad points bad_, which a statement has gone past (a read that keeps reading), at the
  // first bad byte at or after pos_.
  void NextBad() {
    const size_t next = util::FindInvalidText(text_.substr(pos_));
    bad_ = next == std::string_view::npos ? next : pos_ + next;
    badReported_ = false;
    if (bad_ != std::string_view::npos) badLine_ = line_ + static_cast<size_t>(std::count(
        text_.begin() + static_cast<ptrdiff_t>(pos_), text_.begin() + static_cast<ptrdiff_t>(bad_), '\n'));
  }

  // SkipName moves past the name characters after the first (see NameChar); most are ASCII.
  void SkipName(bool key) {
    const unsigned char mask = key ? kKeyChar : kSectionChar;
    for (;;) {
      while (pos_ < text_.size() && (kNameChars[static_cast<unsigned char>(text_[pos_])] & mask)) pos_++;
      if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80) return;
      const size_t n = NameChar(false, key);
      if (n == 0) return;
      pos_ += n;
    }
  }

  // NameChar is the size of the name character at pos_, or 0: a letter, or after the first
  // character also a digit, "-" and (in keys) "_". Letters and digits of any script count.
  size_t NameChar(bool first, bool key) const {
    const char c = Peek();
    if (static_cast<unsigned char>(c) < 0x80) {
      if (isLetter(c)) return 1;
      return !first && (isDigit(c) || c == '-' || (key && c == '_')) ? 1 : 0;
    }
    const util::Rune r = util::DecodeRune(text_, pos_);
    return r.size != 0 && (util::IsLetter(r.value) || (!first && util::IsDigit(r.value))) ? r.size : 0;
  }

  void Note(size_t line, std::string place, ProblemKind kind) {
    Problem p = Found(kind, line);
    if (kind == ProblemKind::UnknownKey) p.written.key.assign(key_);
    p.message = util::Sprintf("can't store data at %s", place);
    sink_.Report(std::move(p));
  }

  bool Statement() {
    SkipBlanks();
    if (AtEnd()) return true;
    statementStart_ = pos_;
    consumed_ = false;
    if (bad_ < pos_) NextBad();
    char c = Peek();
    if (c == '\n' || (c == '\r' && Peek(1) == '\n') || c == ';' || c == '#') {
      SkipLine();
      consumed_ = true;
      return Clean();
    }
    if (c == '[') {
      headerStart_ = pos_;
      return Header();
    }
    if (NameChar(true, true)) return Variable();
    const util::Rune r = util::DecodeRune(text_, pos_);
    return Fail(line_, util::Sprintf("unexpected character %q", text_.substr(pos_, std::max<size_t>(r.size, 1))));
  }

  bool Header() {
    size_t line = line_;
    pos_++;
    SkipBlanks();
    size_t nameStart = pos_;
    if (!NameChar(true, false)) return Fail(line, "invalid section header");
    SkipName(false);
    std::string_view name = text_.substr(nameStart, pos_ - nameStart);
    SkipBlanks();
    bool hasSub = false;
    sub_.clear();
    if (Peek() == '"') {
      hasSub = true;
      pos_++;
      for (;;) {
        // Runs of ordinary characters at once.
        size_t run = pos_;
        while (run < text_.size() && kQuotedPlain[static_cast<unsigned char>(text_[run])]) run++;
        sub_.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        if (AtLineEnd()) return Fail(line, "string not terminated");
        char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\') {
          char e = Peek();
          if (e != '"' && e != '\\') return Fail(line, "invalid escape in subsection name");
          pos_++;
          c = e;
        }
        sub_ += c;
      }
      if (sub_.empty()) return Fail(line, "empty subsection name");
      SkipBlanks();
    }
    if (Peek() != ']') return Fail(line, "invalid section header");
    pos_++;
    SkipBlanks();
    if (!AtLineEnd() && Peek() != ';' && Peek() != '#') return Fail(line, "unexpected text after section header");
    SkipLine();
    consumed_ = true;
    if (!Clean()) return false;
    return Enter(line, name, hasSub);
  }

  bool Enter(size_t line, std::string_view name, bool hasSub) {
    section_ = schemaIndex().FindSection(name);
    sectionName_ = name;
    place_ = Place::Skip;
    if (!section_) {
      if (pass_ == 1) Note(line, util::Sprintf("section %q", name), ProblemKind::UnknownSection);
      return true;
    }
    const SectionInfo& info = *section_->info;
    if (hasSub && !info.named) {
      if (pass_ == 1) {
        Note(line, util::Sprintf("section %q, subsection %q", name, sub_), ProblemKind::UnexpectedSubsection);
      }
      return true;
    }
    if (pass_ == 1 && info.named) namedHeaders_.emplace_back(headerStart_, line);
    if ((pass_ == 2) != info.named) return true;
    record_ = info.Find(cfg_, sub_);
    if (!record_) {
      // Entries are counted once per section and read, then as they are made.
      auto [count, fresh] = entries_.try_emplace(&info, 0);
      if (fresh) count->second = info.Subsections(cfg_).size();
      if (count->second >= kMaxSubsections) {
        return Fail(line, util::Sprintf("too many subsections in section %q (at most %d)", name, kMaxSubsections),
                    ProblemKind::TooManySubsections);
      }
      record_ = info.Ensure(cfg_, sub_);
      count->second++;
    }
    place_ = Place::Apply;
    if (info.named) sink_.NoteSubsection(info, record_, line);
    return true;
  }

  bool Variable() {
    size_t line = line_;
    size_t nameStart = pos_;
    SkipName(true);
    // Both views are made from their two parts: copying one into the other as a whole reads back
    // at once what was just written in two halves, and waits for the stores.
    const char* keyData = text_.data() + nameStart;
    const size_t keySize = pos_ - nameStart;
    const std::string_view key(keyData, keySize);
    key_ = std::string_view(keyData, keySize);
    key_info_ = nullptr;
    value_ = {};
    SkipBlanks();
    bool bare = false;
    if (AtLineEnd() || Peek() == ';' || Peek() == '#') {
      bare = true;
      SkipLine();
    } else if (Peek() == '=') {
      pos_++;
      if (!Value(line)) return false;
    } else {
      return Fail(line, util::Sprintf("expected \"=\" after key %q", key));
    }
    consumed_ = true;
    if (!Clean()) return false;
    if (place_ == Place::None) return Fail(line, util::Sprintf("key %q comes before any section header", key));
    if (place_ == Place::Skip) return true;
    const KeyInfo* k = Index::FindKey(*section_, key);
    const SectionInfo& info = *section_->info;
    if (!k) {
      if (info.named && !sub_.empty()) {
        Note(line, util::Sprintf("section %q, subsection %q, variable %q", sectionName_, sub_, key),
             ProblemKind::UnknownKey);
      } else {
        Note(line, util::Sprintf("section %q, variable %q", sectionName_, key), ProblemKind::UnknownKey);
      }
      return true;
    }
    key_info_ = k;
    return Set(info, *k, line, bare);
  }

  // Set applies a key and tells the sink where it was set. In a read that keeps reading, a value
  // its type refuses leaves the setting as it was (durations and enumerations change on a failed
  // parse, so they are put back); a read that stops leaves the record to its caller as it is.
  bool Set(const SectionInfo& info, const KeyInfo& k, size_t line, bool bare) {
    const bool keep = sink_.KeepsReading();
    std::optional<Duration> duration;
    saved_.clear();
    if (keep && k.kind == Kind::Duration) duration = k.Ref<Duration>(record_);
    if (keep && k.kind == Kind::Enum) k.appendTexts(k.addr(record_), saved_);
    util::Status st = bare ? k.SetBare(record_) : k.Set(record_, value_);
    if (!st) {
      if (duration) k.Ref<Duration>(record_) = *duration;
      if (keep && k.kind == Kind::Enum) {
        k.Reset(record_);
        // Putting back the text the key held before cannot fail.
        if (!saved_.empty() && !saved_[0].empty()) (void)k.Set(record_, saved_[0]);
      }
      return Fail(line, util::Sprintf("%s: %s", SettingName(info, sub_, k), st.error().Message()),
                  ProblemKind::BadValue);
    }
    if (!bare && valueComment_) {
      size_t at = statementStart_;
      while (at > 0 && text_[at - 1] != '\n') at--;
      sink_.NoteComment(at);
    }
    sink_.NoteSet(info, sub_, record_, k, line);
    return true;
  }

  // Value reads the text after "=" into value_, through the end of its (last) line.
  bool Value(size_t line) {
    valueComment_ = false;
    SkipBlanks();
    // Most values hold no quote and no backslash: take them straight from the text.
    size_t end = pos_;
    while (end < text_.size() && kPlain[static_cast<unsigned char>(text_[end])]) end++;
    if (end == text_.size() || text_[end] == '\n' || text_[end] == ';' || text_[end] == '#' ||
        (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n')) {
      size_t stop = end;
      while (stop > pos_ && isBlank(text_[stop - 1])) stop--;
      value_ = text_.substr(pos_, stop - pos_);
      valueComment_ = end < text_.size() && (text_[end] == ';' || text_[end] == '#') && stop == end && end > pos_;
      pos_ = end;
      if (!AtEnd()) SkipLine();
      return true;
    }
    // The value as written is trimmed at its ends only: blanks beside a quoted part or around a
    // continuation stay ("" x is " x"; a \ then a tab and b is "\tb").
    buffer_.clear();
    size_t keep = 0;  // buffer_ length without trailing unquoted blanks
    bool quoted = false;
    for (;;) {
      if (AtEnd()) {
        if (quoted) return Fail(line, "string not terminated");
        break;
      }
      char c = text_[pos_];
      bool lineEnd = c == '\n' || (c == '\r' && Peek(1) == '\n');
      if (quoted) {
        if (lineEnd) return Fail(line, "string not terminated");
        size_t run = pos_;
        while (run < text_.size() && kQuotedPlain[static_cast<unsigned char>(text_[run])]) run++;
        if (run > pos_) {
          buffer_.append(text_.data() + pos_, run - pos_);
          keep = buffer_.size();
          pos_ = run;
          continue;
        }
        pos_++;
        if (c == '"') {
          quoted = false;
          keep = buffer_.size();
          continue;
        }
        if (c == '\\') {
          char e = Peek();
          switch (e) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            default: return Fail(line, "invalid escape sequence in quoted value");
          }
          pos_++;
        }
        buffer_ += c;
        keep = buffer_.size();
        continue;
      }
      if (lineEnd) {
        SkipLine();
        break;
      }
      if (c == ';' || c == '#') {
        valueComment_ = !isBlank(text_[pos_ - 1]);
        SkipLine();
        break;
      }
      pos_++;
      if (c == '"') {
        quoted = true;
        keep = buffer_.size();
        continue;
      }
      if (c == '\\') {
        if (Peek() == '\n' || (Peek() == '\r' && Peek(1) == '\n')) {
          SkipLine();  // continuation: the value goes on on the next line
          keep = buffer_.size();
          continue;
        }
        return Fail(line_, "a backslash outside quotes must end the line");
      }
      if (isBlank(c)) {
        buffer_ += c;
        continue;
      }
      buffer_ += c;
      keep = buffer_.size();
    }
    buffer_.resize(keep);
    value_ = buffer_;
    return true;
  }

  Configuration& cfg_;
  std::string_view text_;
  ReadSink& sink_;
  int pass_ = 1;
  size_t pos_ = 0;
  size_t line_ = 1;
  Place place_ = Place::None;
  const Index::Section* section_ = nullptr;
  void* record_ = nullptr;
  std::string_view sectionName_;  // as written, a piece of text_
  std::string sub_;
  std::string_view value_;  // the value text: a piece of text_, or buffer_
  std::string buffer_;
  size_t headerStart_ = 0;
  std::vector<std::pair<size_t, size_t>> namedHeaders_;  // start and line of each such header
  std::unordered_map<const SectionInfo*, size_t> entries_;  // subsections of a map section
  size_t bad_ = std::string_view::npos;  // the first NUL or invalid UTF-8 byte at or after the
                                         // statement
  size_t badLine_ = 0;
  size_t firstBad_ = std::string_view::npos;  // the text's first, where the second pass starts
  size_t firstBadLine_ = 0;
  // Whether bad_ was reported, and the statement read (for Recover).
  bool badReported_ = false;
  size_t statementStart_ = std::string_view::npos;
  bool valueComment_ = false;  // the last value ended at a comment character right after a non-blank
  bool consumed_ = false;  // the statement read its line end
  std::string_view key_;
  const KeyInfo* key_info_ = nullptr;
  std::vector<std::string> saved_;  // an enumeration's value before a set that may be put back
};

}  // namespace

void ReadConfigText(Configuration& cfg, std::string_view text, ReadSink& sink) {
  sink.NoteText(text);
  Reader r(cfg, text, sink);
  const size_t stop = r.Pass1();
  r.Pass2(stop);
}

util::Status ReadConfigText(Configuration& cfg, std::string_view text) {
  serverRead sink;
  ReadConfigText(cfg, text, sink);
  return sink.Status();
}

void ReadCheck::BeginFile(const std::string& path) {
  auto it = std::find(files_.begin(), files_.end(), path);
  repeat_ = it != files_.end();
  file_ = static_cast<size_t>(it - files_.begin());
  if (!repeat_) files_.push_back(path);
}

void ReadCheck::FileFailed(const std::string& path, util::Error error, bool migration) {
  if (!quiet_) failures_.push_back({path, std::move(error), migration});
}

void ReadCheck::Report(Problem problem) {
  if (!Keeping()) return;
  if (!files_.empty()) problem.origin = config::Origin::At(files_[file_], problem.origin.line, file_);
  problems_.push_back(std::move(problem));
}

void ReadCheck::Loading(Problem problem) {
  if (!quiet_) loading_.push_back(std::move(problem));
}

// plain_ holds the keys of every section of the schema one after the other: PlainIndex is a
// key's place there, and PlainIndex of the end of the schema its size.
size_t ReadCheck::PlainIndex(const SectionInfo* section, const KeyInfo* key) {
  static const std::vector<size_t> offsets = [] {
    std::vector<size_t> out;
    size_t n = 0;
    for (const SectionInfo& s : Schema()) {
      out.push_back(n);
      n += s.keys.size();
    }
    out.push_back(n);
    return out;
  }();
  if (!section) return offsets.back();
  return offsets[static_cast<size_t>(section - Schema().data())] + static_cast<size_t>(key - section->keys.data());
}

ReadCheck::Subsection& ReadCheck::SubsectionEntries(const SectionInfo& section, const void* record) {
  if (record != lastRecord_) {
    Subsection& sub = named_[record];
    if (sub.keys.empty()) sub.keys.resize(section.keys.size());
    lastRecord_ = record;
    lastSubsection_ = &sub;
  }
  return *lastSubsection_;
}

void ReadCheck::NoteSet(const SectionInfo& section, const std::string& sub, const void* record, const KeyInfo& key,
                        size_t line) {
  if (quiet_) return;
  if (plain_.empty()) plain_.resize(PlainIndex(nullptr, nullptr));
  Entry& e = sub.empty() ? plain_[PlainIndex(&section, &key)]
                         : SubsectionEntries(section, record).keys[static_cast<size_t>(&key - section.keys.data())];
  if (commentAt_ != SIZE_MAX && !repeat_) commented_.push_back({file_, line, commentAt_, Setting(section, sub, &key)});
  commentAt_ = SIZE_MAX;
  if (repeat_) {
    // A file read again: its lines are where the values come from once more; its repeats are
    // known already.
    e.origin = {file_, line};
    return;
  }
  if (e.origin.line == 0 || e.origin.file != file_) {
    e = Entry{{file_, line}, line, SIZE_MAX};
    return;
  }
  if (!key.IsList()) {
    if (e.repeat == SIZE_MAX) {
      e.repeat = repeats_.size();
      repeats_.push_back({&section, sub, &key, file_, e.firstLine, line, 1});
    }
    RepeatedSetting& r = repeats_[e.repeat];
    r.lastLine = line;
    r.count++;
  }
  e.origin.line = line;
}

const std::string* ReadCheck::KeepText(std::string&& text) {
  if (!Keeping() || files_.empty()) return nullptr;
  if (texts_.size() <= file_) texts_.resize(file_ + 1);
  texts_[file_] = std::move(text);
  return &texts_[file_];
}

void ReadCheck::NoteText(std::string_view text) {
  if (!Keeping() || files_.empty()) return;
  if (texts_.size() <= file_) texts_.resize(file_ + 1);
  if (texts_[file_].data() != text.data()) texts_[file_].assign(text);
}

void ReadCheck::NoteComment(size_t at) {
  if (Keeping()) commentAt_ = at;
}

void ReadCheck::NoteSubsection(const SectionInfo& section, const void* record, size_t line) {
  if (quiet_) return;
  Entry& header = SubsectionEntries(section, record).header;
  if (header.origin.line == 0) header = Entry{{file_, line}, line, SIZE_MAX};
}

const SettingOrigin* ReadCheck::Origin(const Configuration& cfg, const SectionInfo& section, std::string_view sub,
                                       const KeyInfo* key) const {
  const Entry* e = nullptr;
  if (key && sub.empty()) {
    if (plain_.empty()) return nullptr;
    e = &plain_[PlainIndex(&section, key)];
  } else {
    const void* record = section.named ? section.Find(cfg, std::string(sub)) : nullptr;
    auto it = record ? named_.find(record) : named_.end();
    if (it == named_.end()) return nullptr;
    e = key ? &it->second.keys[static_cast<size_t>(key - section.keys.data())] : &it->second.header;
  }
  return e->origin.line == 0 ? nullptr : &e->origin;
}

}  // namespace vmq::config
