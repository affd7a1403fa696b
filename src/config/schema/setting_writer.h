// The configuration writer's inner pieces: how values become text and keys become lines, and
// the value of the generate-sections option. The library's own, with its tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/config_write.h"
#include "config/schema/settings.h"
#include "util/error.h"

namespace vmq::config {

// splitOptions cuts text at every "," and trims spaces (only) from both ends of each piece; the
// empty text gives one empty piece.
std::vector<std::string> splitOptions(std::string_view text);

// sectionFlags is the value of the generate-sections option: a list of section names, kept in
// the vector it is bound to (its own when constructed without one).
class sectionFlags {
 public:
  sectionFlags() = default;
  explicit sectionFlags(std::vector<std::string>* target) : target_(target) {}

  // Set appends the pieces of text as splitOptions cuts them; "true" (a bare option) counts as
  // the empty text, which asks for the header listing.
  util::Status Set(std::string_view text);
  // String joins the names with single blanks.
  std::string String() const;
  const std::vector<std::string>& Get() const { return target_ ? *target_ : own_; }
  // The option may be given without a value.
  static constexpr bool IsBoolFlag() { return true; }

 private:
  std::vector<std::string> own_;
  std::vector<std::string>* target_ = nullptr;
};

// One printed value: its text and whether it is written in double quotes.
struct SettingValue {
  std::string text;
  bool quoted = false;
};

// settingWriter turns values into text and keys into lines; defaultSettingWriter is the one
// WriteCanonical uses.
class settingWriter {
 public:
  virtual ~settingWriter() = default;
  // Appends the line of one key to out, line end included: "; " when commented out, the name,
  // " = ", the value (quoted with \" \\ \n \t escapes when asked), " # " and the documentation
  // when there is some.
  virtual void writeSettingLn(std::string& out, std::string_view name, std::string_view value, bool quoted,
                              bool commentedOut, std::string_view documentation) const = 0;
  // Sets out to the value texts of a key of record: one for a scalar, one per element for a list.
  virtual void writeSettingValue(const KeyInfo& key, const void* record, std::vector<SettingValue>& out) const = 0;
};

class defaultSettingWriter final : public settingWriter {
 public:
  void writeSettingLn(std::string& out, std::string_view name, std::string_view value, bool quoted,
                      bool commentedOut, std::string_view documentation) const override;
  void writeSettingValue(const KeyInfo& key, const void* record, std::vector<SettingValue>& out) const override;
};

// writeConfigText is WriteCanonical over the given sections of the schema (in root order) with
// the given writer. secretsWritten, when given, is set when a non-empty EncryptedString value is
// printed on an uncommented line. tryWriteConfigText returns the schema fault instead of
// stopping the program.
std::string writeConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                            const WriterOptions& options, const settingWriter& writer,
                            bool* secretsWritten = nullptr);
util::Result<std::string> tryWriteConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                                             const WriterOptions& options, const settingWriter& writer,
                                             bool* secretsWritten = nullptr);

}  // namespace vmq::config
