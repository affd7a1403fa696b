/*
 * A report address passes through uriparser and is written back out as text, with its scheme
 * copied alongside. A failed parse goes to ParseError, which turns the stop offset into a message.
 * RedactPassword works on raw text, not on the parsed form, so that it can mask malformed
 * addresses as well, and both the error messages and String rely on it.
 */
#include "metrics/metrics_url.h"

#include <uriparser/Uri.h>

#include <memory>

namespace vmq::metrics {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// ParseError explains why uriparser stopped at offset pos of text.
util::Error ParseError(std::string_view text, size_t pos) {
  // Masking affects what is shown; the offsets and tests below use the original text.
  const std::string shown = RedactPassword(text);
  for (unsigned char c : text) {
    if (IsControl(c)) return util::Errorf("parse %q: invalid control character in URL", shown);
  }
  // A percent sign at most two places before pos is blamed: one at offset 9 explains a stop at 9,
  // 10 or 11. This comes before the end-of-text test because a cut-off escape such as "a%4" also
  // stops at the end.
  const size_t percent = text.rfind('%', pos < text.size() ? pos : text.size() - 1);
  if (percent != std::string_view::npos && pos - percent <= 2) {
    return util::Errorf("parse %q: invalid URL escape %q", shown, text.substr(percent, 3));
  }
  if (pos >= text.size()) return util::Errorf("parse %q: unexpected end of URL", shown);
  return util::Errorf("parse %q: invalid character %q at offset %d", shown, text.substr(pos, 1), pos);
}

// authorityStart is where the authority of a URI reference begins: after "scheme://", or after
// the "//" that opens a network-path reference; npos when there is none.
size_t authorityStart(std::string_view url) {
  size_t i = 0;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!url.empty() && alpha(url[0])) {
    i = 1;
    while (i < url.size() && (alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.')) {
      i++;
    }
    i = i < url.size() && url[i] == ':' ? i + 1 : 0;
  }
  return url.substr(i).starts_with("//") ? i + 2 : std::string_view::npos;
}

}  // namespace

std::string RedactPassword(std::string_view url) {
  const size_t start = authorityStart(url);
  if (start == std::string_view::npos) return std::string(url);
  // Ending the authority here keeps an "@" or ":" in the path or query from being taken for user
  // information.
  const size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

std::string MetricsURL::String() const { return RedactPassword(text); }

util::Result<MetricsURL> ParseMetricsURL(std::string_view text) {
  // uriparser's results point into this copy, so it must outlive uri; errorPos becomes an offset
  // by subtracting its start.
  const std::string owned(text);
  UriUriA uri;
  const char* errorPos = nullptr;
  // uriparser stops at the first NUL; a text holding one cannot be a URL.
  if (owned.find('\0') != std::string::npos) return util::Fail(ParseError(text, owned.find('\0')));
  if (uriParseSingleUriExA(&uri, owned.data(), owned.data() + owned.size(), &errorPos) != URI_SUCCESS) {
    const size_t pos = errorPos ? static_cast<size_t>(errorPos - owned.data()) : 0;
    return util::Fail(ParseError(text, pos));
  }
  std::unique_ptr<UriUriA, void (*)(UriUriA*)> guard(&uri, uriFreeUriMembersA);
  int chars = 0;
  if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) {
    return util::Fail("parse %q: cannot serialise", RedactPassword(text));
  }
  // The required length leaves out the terminating NUL, hence the extra character here and the
  // resize below.
  std::string out(static_cast<size_t>(chars) + 1, '\0');
  if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS) {
    return util::Fail("parse %q: cannot serialise", RedactPassword(text));
  }
  out.resize(out.find('\0'));
  MetricsURL parsed;
  parsed.text = std::move(out);
  // The range is not NUL-terminated and is null when the reference has no scheme; letter case is
  // kept.
  if (uri.scheme.first != nullptr) parsed.scheme.assign(uri.scheme.first, uri.scheme.afterLast);
  return parsed;
}

}  // namespace vmq::metrics
