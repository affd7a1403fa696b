// The reader of the configuration file dialect (INI style, the git configuration family).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/schema/problem.h"
#include "util/error.h"

namespace vmq::config {

class Configuration;

// ReadSink receives what a read of configuration text finds, in the order found. The reader is
// one; what it does with a failing statement is the sink's choice (KeepsReading), and so is what
// becomes of the problems: the server's read turns them into its error, a check keeps them.
class ReadSink {
 public:
  virtual ~ReadSink() = default;
  // KeepsReading: after a statement that fails, the read skips it and goes on (a value its type
  // refuses then leaves the setting as it was); otherwise it stops there. Unknown sections and
  // keys never stop a read.
  virtual bool KeepsReading() const = 0;
  // Report receives one problem of the text (kinds Syntax to TooManySubsections), at its line
  // (origin.line; origin.file is empty), with the statement as written and, for a value its
  // type refuses, the setting. A bad byte is reported once, on the first pass; the second pass,
  // which applies the sections with named subsections, reports only what it alone finds.
  virtual void Report(Problem problem) = 0;
  // NoteSet: the key of record (subsection sub of section; "" for a plain section) was set at
  // line. NoteSubsection: a header at line named the subsection whose entry is record.
  virtual void NoteSet(const SectionInfo& /*section*/, const std::string& /*sub*/, const void* /*record*/,
                       const KeyInfo& /*key*/, size_t /*line*/) {}
  virtual void NoteSubsection(const SectionInfo& /*section*/, const void* /*record*/, size_t /*line*/) {}
  // NoteText: the text about to be read, whole, before anything of it is reported.
  virtual void NoteText(std::string_view /*text*/) {}
  // NoteComment: the value of the statement that NoteSet notes next ended at a comment character
  // (";" or "#", unquoted) right after a non-blank, which may have cut it (after a blank it
  // starts a comment as intended); at is where the statement's first line starts in the text.
  virtual void NoteComment(size_t /*at*/) {}
  // KeepText: a file's text about to be read, which a sink that keeps it takes over instead of
  // copying it (returning what is then read); others leave text as it is and return null.
  virtual const std::string* KeepText(std::string&& /*text*/) { return nullptr; }
};

// ReadConfigText applies configuration text to the record: plain sections first, then the
// sections with named subsections (so new LDAP entries copy the file's final Default_LDAP).
// Unknown sections and keys are noted ("can't store data at ...") and reading goes on; any
// other error stops the read there. Values stored before a failure stay. Every message names
// its line ("(line N)"); several are joined with "; " (at most 20 unknown names, then "and N
// more").
//
// At most kMaxSubsections entries per map section are created, so that memory stays bounded by
// the text's size.
util::Status ReadConfigText(Configuration& cfg, std::string_view text);
// The same read reporting to sink, which decides whether it goes on past a failing statement.
void ReadConfigText(Configuration& cfg, std::string_view text, ReadSink& sink);

inline constexpr size_t kMaxSubsections = 1000;

// Where a checking read last set a setting: a file of ReadCheck::Files() and a line.
struct SettingOrigin {
  size_t file = 0;
  size_t line = 0;
};

// A statement that set a setting: a file of ReadCheck::Files(), its (first) line, where that
// line starts in the file's text, and the setting.
struct SetStatement {
  size_t file = 0;
  size_t line = 0;
  size_t at = 0;
  Setting setting;
};

// A single-valued setting that one file sets more than once (the last value counts).
struct RepeatedSetting {
  const SectionInfo* section = nullptr;
  std::string sub;
  const KeyInfo* key = nullptr;
  size_t file = 0;
  size_t firstLine = 0;
  size_t lastLine = 0;
  size_t count = 0;  // lines that set it, 2 or more
};

// ReadCheck is the sink of checking reads, for a configuration check that reports every mistake
// in one run: a statement that fails is recorded as a Problem at its file and line and skipped,
// and reading goes on; unknown names are not capped; the file and line where each setting was
// last set are kept, and so are the single-valued keys that one file sets more than once, the
// text of each file and its statements with a comment character. Give
// it to the loading sequence as Request::check; the loading sequence names each file
// (BeginFile), records the files it cannot read (FileFailed) instead of stopping, and reports
// the problems it finds itself (Loading) instead of logging them.
class ReadCheck final : public ReadSink {
 public:
  // A quiet check reads as leniently but keeps nothing: the loading sequence's second record,
  // which reads the main files again, gets one.
  explicit ReadCheck(bool quiet = false) : quiet_(quiet) {}

  // BeginFile names the file the following reads come from. A file named again (the same path
  // given twice) is read again but reports nothing new.
  void BeginFile(const std::string& path);
  // FileFailed records that a file could not be read (error as LoadFromFile gives it).
  // `migration`: the file is the migration file, which the server may lack.
  void FileFailed(const std::string& path, util::Error error, bool migration);

  struct FileFailure {
    std::string path;
    util::Error error;
    bool migration = false;
  };
  const std::vector<std::string>& Files() const { return files_; }
  // Problems: the reader's, in the order found, each at its file and line.
  const std::vector<Problem>& Problems() const { return problems_; }
  // LoadingProblems: the loading sequence's own (MigratedSettings), placed by it.
  const std::vector<Problem>& LoadingProblems() const { return loading_; }
  void Loading(Problem problem);
  const std::vector<FileFailure>& FileFailures() const { return failures_; }
  // Repeats: one entry per file and setting that it sets more than once, in the order found.
  const std::vector<RepeatedSetting>& Repeats() const { return repeats_; }
  // Text is the text of Files()[file] as it was read, for a check of how it is written (its
  // encoding, values cut at a comment); "" for a file that could not be read.
  std::string_view Text(size_t file) const { return file < texts_.size() ? std::string_view(texts_[file]) : ""; }
  // CommentedStatements: the statements that set a setting whose value ended at an unquoted ";"
  // or "#" right after a non-blank (on its first line or one a final "\" continues it on),
  // which may have cut it, in the order read (each file's plain sections, then its named
  // subsections).
  const std::vector<SetStatement>& CommentedStatements() const { return commented_; }

  // Origin is where the setting (key of the section of cfg, in subsection sub: "" for a plain
  // section) was last set, or null when no read set it. With key null: where the subsection
  // was first named in a header. cfg is the record that was read.
  const SettingOrigin* Origin(const Configuration& cfg, const SectionInfo& section, std::string_view sub,
                              const KeyInfo* key) const;

  // The reader's side. Report records a problem in the current file (at the line its origin
  // gives); NoteSet also records a repeat when the file set the single-valued key before.
  bool KeepsReading() const override { return true; }
  void Report(Problem problem) override;
  void NoteSet(const SectionInfo& section, const std::string& sub, const void* record, const KeyInfo& key,
               size_t line) override;
  void NoteSubsection(const SectionInfo& section, const void* record, size_t line) override;
  void NoteText(std::string_view text) override;
  const std::string* KeepText(std::string&& text) override;
  void NoteComment(size_t at) override;

 private:
  struct Entry {
    SettingOrigin origin;
    size_t firstLine = 0;      // in origin.file
    size_t repeat = SIZE_MAX;  // index into repeats_ for origin.file
  };
  // The entries of one subsection (a map entry of the record): its keys in declaration order,
  // and its header.
  struct Subsection {
    std::vector<Entry> keys;
    Entry header;
  };
  bool Keeping() const { return !quiet_ && !repeat_; }
  static size_t PlainIndex(const SectionInfo* section, const KeyInfo* key);
  Subsection& SubsectionEntries(const SectionInfo& section, const void* record);

  bool quiet_ = false;
  bool repeat_ = false;
  size_t file_ = 0;
  std::vector<std::string> files_;
  std::vector<Problem> problems_;
  std::vector<Problem> loading_;
  std::vector<FileFailure> failures_;
  std::vector<RepeatedSetting> repeats_;
  std::vector<std::string> texts_;  // per file of files_
  std::vector<SetStatement> commented_;
  size_t commentAt_ = SIZE_MAX;  // NoteComment's, for the next NoteSet
  std::vector<Entry> plain_;  // every key of the schema, sections in root order
  std::unordered_map<const void*, Subsection> named_;
  const void* lastRecord_ = nullptr;  // the subsection the reads are in, most of the time
  Subsection* lastSubsection_ = nullptr;
};

}  // namespace vmq::config
