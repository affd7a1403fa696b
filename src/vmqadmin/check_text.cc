// The check's rows of how the files are written: their encoding, and values cut at a comment.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "util/sprintf.h"
#include "vmqadmin/check_rows.h"
#include "vmqadmin/file_encoding.h"
#include "vmqadmin/value_text.h"

namespace vmq::vmqadmin {

using config::ProblemKind;

void CheckCutValues(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const config::ReadCheck* read = c.request.check.get();
  if (!read) return;
  const std::vector<std::string>& files = read->Files();
  for (const config::SetStatement& st : read->CommentedStatements()) {
    if (!st.setting.key) continue;
    auto cut = FindCutValue(read->Text(st.file).substr(st.at), st.setting.key->kind == config::Kind::Encrypted);
    if (!cut) continue;
    sink.Report({.kind = ProblemKind::ValueText,
                 .severity = cut->severity,
                 .settings = {st.setting},
                 .origin = Origin::At(files[st.file], st.line, st.file),
                 .message = config::SettingName(st.setting) + ": " + cut->message,
                 .suggestion = std::move(cut->suggestion)});
  }
}

namespace {

// headerAfterMark: for a line (1-based) of text that holds a section header after a byte-order
// mark, the line of the next section header (or one past the last line); else the line itself.
size_t headerAfterMark(std::string_view text, size_t line) {
  auto trimmed = [](std::string_view l) {
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    return l;
  };
  size_t n = 1, at = 0;
  for (; n < line && at < text.size(); n++) {
    const size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::string_view first = text.substr(at, text.find('\n', at) - at);
  if (first.starts_with("\xef\xbb\xbf")) first.remove_prefix(3);
  if (!trimmed(first).starts_with('[')) return line;
  for (;;) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return n + 1;
    at = nl + 1;
    n++;
    if (trimmed(text.substr(at, text.find('\n', at) - at)).starts_with('[')) return n;
  }
}

}  // namespace

void CheckFileEncodings(const config::ReadCheck& read, std::vector<Problem>& problems) {
  const std::vector<std::string>& files = read.Files();
  for (size_t i = 0; i < files.size(); i++) {
    const std::string_view text = read.Text(i);
    if (text.empty()) continue;
    auto inFile = [i](const Problem& p) { return p.origin.kind == OriginKind::File && p.origin.fileOrder == i; };
    if (auto utf16 = DetectUTF16(text)) {
      // What the reader made of it says nothing more.
      std::erase_if(problems, inFile);
      problems.push_back({.kind = ProblemKind::FileEncoding,
                          .origin = Origin::At(files[i], 0, i),
                          .message = std::move(utf16->message),
                          .suggestion = std::move(utf16->suggestion)});
      continue;
    }
    StrayBOMs boms = FindStrayBOMs(text);
    for (size_t n = 0; n < boms.findings.size(); n++) {
      Finding& f = boms.findings[n];
      // What the reader found at the line comes of the mark ("unknown key" for the key after it);
      // a section header after the mark is not one, so that the keys below it up to the next
      // header are taken as the section's before it.
      const size_t end = headerAfterMark(text, f.line);
      std::erase_if(problems, [&](const Problem& p) {
        return inFile(p) && (p.origin.line == f.line ||
                             (p.kind == ProblemKind::UnknownKey && p.origin.line > f.line && p.origin.line < end));
      });
      if (n + 1 == boms.findings.size() && boms.count > boms.findings.size()) {
        f.suggestion += util::Sprintf("; the file holds %d more after this line", boms.count - boms.findings.size());
      }
      problems.push_back({.kind = ProblemKind::FileEncoding,
                          .severity = f.severity,
                          .origin = Origin::At(files[i], f.line, i),
                          .message = std::move(f.message),
                          .suggestion = std::move(f.suggestion)});
    }
  }
}

}  // namespace vmq::vmqadmin
