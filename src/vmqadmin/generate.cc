#include "vmqadmin/generate.h"

#include <unistd.h>

#include <map>
#include <utility>

#include "config/schema/config_write.h"
#include "config/schema/setting_writer.h"
#include "config/schema/settings.h"
#include "util/fd.h"
#include "util/log.h"

namespace vmq::vmqadmin {
namespace {

// originWriter is the library's writer with the origin of each printed value after it. The
// writer asks for a key's value text before it writes the key's lines; the record it asks
// about tells the section and subsection.
class originWriter final : public config::settingWriter {
 public:
  explicit originWriter(const Checked& checked) : checked_(checked) {
    for (const config::SectionInfo& s : config::Schema()) {
      for (const std::string& sub : s.Subsections(checked.cfg)) records_[s.Find(checked.cfg, sub)] = {&s, sub};
    }
  }

  void writeSettingValue(const config::KeyInfo& key, const void* record,
                         std::vector<config::SettingValue>& out) const override {
    plain_.writeSettingValue(key, record, out);
    // The writer also asks about records of its own (the unset values of a per-mode scheduler
    // section); those say nothing about the key being written.
    if (auto it = records_.find(record); it != records_.end()) {
      origin_ = originOf(checked_.Locate(config::Setting(*it->second.first, it->second.second, &key)));
    }
  }

  void writeSettingLn(std::string& out, std::string_view name, std::string_view value, bool quoted,
                      bool commentedOut, std::string_view documentation) const override {
    if (commentedOut) {
      plain_.writeSettingLn(out, name, value, quoted, commentedOut, documentation);
      return;
    }
    plain_.writeSettingLn(out, name, value, quoted, commentedOut, "");
    out.pop_back();
    out += " ; ";
    out += origin_;
    if (!documentation.empty()) {
      out += " # ";
      out += documentation;
    }
    out += '\n';
  }

 private:
  static std::string originOf(const Origin& where) {
    switch (where.kind) {
      case OriginKind::File: return where.file + ":" + std::to_string(where.line);
      case OriginKind::CommandLine: return "command line";
      case OriginKind::Default:
      case OriginKind::None: break;
    }
    return "derived";
  }

  const Checked& checked_;
  config::defaultSettingWriter plain_;
  std::map<const void*, std::pair<const config::SectionInfo*, std::string>> records_;
  mutable std::string origin_ = "derived";
};

}  // namespace

int GenerateToStandardOutput(const Checked& checked, bool showOrigin) {
  const config::Configuration& cfg = checked.cfg;
  const config::Request& request = checked.request;
  config::WriterOptions options;
  for (const std::string& piece : config::splitOptions(request.generateOptions)) {
    if (piece == "modified") options.ModifiedSettings = true;
    if (piece == "internal") options.InternalSettings = true;
    if (piece == "document") options.DocumentSettings = true;
  }
  options.Sections = request.generateSections;
  const config::defaultSettingWriter plain;
  const originWriter annotated(checked);
  auto text = config::tryWriteConfigText(cfg, config::Schema(), options,
                                         showOrigin ? static_cast<const config::settingWriter&>(annotated) : plain);
  if (!text) {
    util::LogLine("Failed to generate config file: " + text.error().Message());
    return 1;
  }
  if (auto st = util::WriteAll(STDOUT_FILENO, *text, "standard output"); !st) {
    util::LogLine("Failed to generate config file: " + st.error().Message());
    return 1;
  }
  return 0;
}

}  // namespace vmq::vmqadmin
