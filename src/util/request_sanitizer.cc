#include "util/request_sanitizer.h"

namespace vmq::util {

const std::vector<std::string> hopHeaders = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade",
};

requestSanitizer defaultRequestSanitizer;

void requestSanitizer::AddHeaders(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.empty()) headers_.insert(name);
  }
}

void requestSanitizer::RebuildCookies(Header& header) const {
  const std::vector<Cookie> cookies = ReadCookies(header);
  header.Del("Cookie");
  for (const Cookie& c : cookies) {
    if (!cookies_.contains(c.name)) util::AddCookie(header, c);
  }
}

Header requestSanitizer::SanitizeHeaders(const Header& in) const {
  Header out;
  for (const auto& [name, values] : in.Raw()) {
    if (headers_.contains(name)) continue;
    for (const std::string& v : values) out.Add(name, v);
  }
  RebuildCookies(out);
  return out;
}

void requestSanitizer::SanitizeRequest(Request& request) const {
  if (!request.header) return;
  for (const std::string& name : headers_) request.header->Del(name);
  RebuildCookies(*request.header);
}

void RemoveHopHeaders(Header& header) {
  std::vector<std::string> named;
  for (const std::string& value : header.Values("Connection")) {
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      if (!piece.empty()) named.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const std::string& name : named) header.Del(name);
  for (const std::string& name : hopHeaders) header.Del(name);
}

}  // namespace vmq::util
