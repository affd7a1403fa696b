/*
 * Filters header and cookie names out of requests using two sorted name lists behind one
 * reader/writer lock. Changes to the lists take the lock exclusively, while lookups and sanitizing
 * share it. Both sanitizing paths drop headers first and then rebuild the Cookie header from its
 * parsed pairs. Hop-by-hop removal is a separate function that uses no lock or list state.
 */
#include "util/request_sanitizer.h"

#include <algorithm>
#include <utility>

namespace vmq::util {
namespace {

// lower_bound gives the place that keeps the list sorted, as the binary search in hasName
// requires; a name already there is not added again.
void insertName(std::vector<std::string>& names, const std::string& name) {
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, name);
}

bool hasName(const std::vector<std::string>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name, std::less<>());
}

}  // namespace

constinit requestSanitizer defaultRequestSanitizer;

// The names are copied under the other object's lock; the lock itself is not copied, so each
// object has its own.
requestSanitizer::requestSanitizer(const requestSanitizer& other) {
  ReaderLock lock(other.mu_);
  headers_ = other.headers_;
  cookies_ = other.cookies_;
}

requestSanitizer& requestSanitizer::operator=(const requestSanitizer& other) {
  if (this == &other) return *this;
  // The names pass through locals so that the two locks are never held together. Otherwise a = b
  // and b = a on two threads could deadlock.
  std::vector<std::string> headers, cookies;
  {
    ReaderLock lock(other.mu_);
    headers = other.headers_;
    cookies = other.cookies_;
  }
  WriterLock lock(mu_);
  headers_ = std::move(headers);
  cookies_ = std::move(cookies);
  return *this;
}

void requestSanitizer::AddHeader(const std::string& name) {
  WriterLock lock(mu_);
  insertName(headers_, name);
}

void requestSanitizer::AddHeaders(const std::vector<std::string>& names) {
  WriterLock lock(mu_);
  for (const std::string& name : names) {
    if (!name.empty()) insertName(headers_, name);
  }
}

bool requestSanitizer::HasHeader(const std::string& name) const {
  ReaderLock lock(mu_);
  return hasName(headers_, name);
}

bool requestSanitizer::HasHeaders() const {
  ReaderLock lock(mu_);
  return !headers_.empty();
}

void requestSanitizer::ClearHeaders() {
  WriterLock lock(mu_);
  headers_.clear();
}

void requestSanitizer::AddCookie(const std::string& name) {
  WriterLock lock(mu_);
  insertName(cookies_, name);
}

bool requestSanitizer::HasCookie(const std::string& name) const {
  ReaderLock lock(mu_);
  return hasName(cookies_, name);
}

bool requestSanitizer::HasCookies() const {
  ReaderLock lock(mu_);
  return !cookies_.empty();
}

void requestSanitizer::ClearCookies() {
  WriterLock lock(mu_);
  cookies_.clear();
}

// The cookies are parsed before the header is deleted, and pairs that do not parse are lost even
// when nothing is listed. The util:: prefix is needed because the member AddCookie hides the free
// function.
void requestSanitizer::RebuildCookies(Header& header) const {
  const std::vector<Cookie> cookies = ReadCookies(header);
  header.Del("Cookie");
  for (const Cookie& c : cookies) {
    if (!hasName(cookies_, c.name)) util::AddCookie(header, c);
  }
}

Header requestSanitizer::SanitizeHeaders(const Header& in) const {
  ReaderLock lock(mu_);
  Header out;
  for (const auto& [name, values] : in.Raw()) {
    if (hasName(headers_, name)) continue;
    for (const std::string& v : values) out.Add(name, v);
  }
  RebuildCookies(out);
  return out;
}

void requestSanitizer::SanitizeRequest(Request& request) const {
  if (!request.header) return;
  ReaderLock lock(mu_);
  for (const std::string& name : headers_) request.header->Del(name);
  RebuildCookies(*request.header);
}

void RemoveHopHeaders(Header& header) {
  // Names are copied out first, so deleting headers cannot disturb the values being read.
  std::vector<std::string> named;
  for (const std::string& value : header.Values("Connection")) {
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      // Empty pieces are skipped: " ,close" yields just "close".
      if (!piece.empty()) named.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const std::string& name : named) header.Del(name);
  for (std::string_view name : hopHeaders) header.Del(name);
}

}  // namespace vmq::util
