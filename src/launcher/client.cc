#include "launcher/client.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "launcher/key.h"
#include "util/curl_library.h"
#include "util/files.h"
#include "util/log.h"

namespace vmq::launcher {
namespace {

// The launcher's certificate authority and cookie key are a few kilobytes at most.
constexpr std::size_t kMaxLauncherFileSize = std::size_t{1} << 20;

using launcher_manager::BioPtr;
using launcher_manager::MdCtxPtr;
using launcher_manager::X509Ptr;
using launcher_manager::X509StorePtr;

// Added to the signing time to give the expiry that the cookie states and its HMAC covers.
constexpr auto kCookieLifetime = std::chrono::seconds(300);

// tlsConfig: the trust pool of every TLS client of the process, made by the first one.
util::Mutex tlsMu;
X509_STORE* tlsConfig VMQ_GUARDED_BY(tlsMu) = nullptr;

std::string base64(const unsigned char* data, size_t n) {
  // Four characters for each started group of three bytes: 32 bytes give 4 * 11 = 44.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// createTLSConfig builds the pool: the system's roots plus every certificate of caFileName.
util::Status createTLSConfig(const std::string& caFileName) VMQ_REQUIRES(tlsMu) {
  struct stat st {};
  if (lstat(caFileName.c_str(), &st) != 0) return util::Fail(util::SysError("lstat " + caFileName, errno));
  X509StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
    return util::Fail("Could not load system CA certificate pool: %s",
                      launcher_manager::OpensslErrorText("cannot load the default trust store"));
  }
  // The launcher's folder belongs to the launcher's account: its files are read without
  // following a link, and bounded.
  auto pem = util::ReadRegularFile(caFileName, kMaxLauncherFileSize, util::FinalLink::kRefuse);
  if (!pem) return util::Fail("Could not load server CA certificate for job launcher: %s", pem.error().Message());
  BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  int added = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::string_view(name) == "CERTIFICATE" && std::string_view(header).empty()) {
      X509Ptr cert = launcher_manager::X509FromDer(
          std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(len)));
      if (cert && X509_STORE_add_cert(store.get(), cert.get()) == 1) ++added;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  if (added == 0) {
    util::Logf("Warning: Launcher CA Cert file (%s) configured, but no certificates were found to append to the pool.",
               caFileName);
  }
  tlsConfig = store.release();
  return {};
}

util::Status createTLSTransport(const std::string& caFileName) {
  util::MutexLock lock(tlsMu);
  // The first file loaded decides for the whole process. A failed build leaves the pointer null,
  // so the next call tries again.
  if (tlsConfig != nullptr) return {};
  return createTLSConfig(caFileName);
}

// Without the lock: tlsConfig is set once, before the first client that installs it exists, and
// never changes after.
CURLcode installTrust(CURL*, void* sslCtx, void*) VMQ_NO_THREAD_SAFETY_ANALYSIS {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  // set1 takes a reference of its own, so freeing one connection's context leaves the shared pool
  // alive. libcurl calls this after its own TLS set-up, so these settings replace its choices.
  SSL_CTX_set1_cert_store(ctx, tlsConfig);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, launcher_manager::ServerChainVerifyCallback);
  return CURLE_OK;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Response*>(user)->body.append(data, size * n);
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

// libcurl hands over one complete line per call, including the status line and the blank line at
// the end.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    response->header = util::Header();  // a new answer (after "100 Continue")
    return size * n;
  }
  size_t colon = line.find(':');
  // The blank line ends up here. Splitting at the first colon leaves later ones, as in a time of
  // day, in the value.
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  response->header.Add(line.substr(0, colon), std::string(value));
  return size * n;
}

// Gives the method's form in error texts: "GET" becomes "Get".
std::string methodWord(const std::string& method) {
  std::string w;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    w += c;
  }
  return w;
}

// libcurl is loaded by the first request, with the OpenSSL start-up it has when linked: the
// process already uses OpenSSL for signing.
const util::Result<const util::CurlLibrary*>& loadCurl() { return util::LoadCurl(util::OpenSSLStart::kByLibcurl); }

}  // namespace

std::string HTTPDate(std::chrono::system_clock::time_point t) {
  // Fixed tables, because the names strftime gives follow the locale while HTTP dates are in
  // English.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down, also before 1970: half a second before the epoch becomes -1, not 0.
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[40];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
           months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Leaves letters, digits and "-_.~" as they are and writes other bytes as %XX: "a b" becomes
// "a%20b", and "|" becomes "%7C", so an escaped field cannot contain the cookie's separator.
std::string QueryEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // Unsigned, because a negative char would index outside hex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

util::Result<std::unique_ptr<SigningClient>> NewClientWithKey(std::string_view keyPem, const std::string& user,
                                                              const std::string& secureCookieKeyFile,
                                                              const std::string& launcherCAFile) {
  auto key = internalParseRSAPrivateKey(keyPem);
  if (!key) return util::Fail("cannot parse private key: %s", key.error().Message());
  std::unique_ptr<SigningClient> c(new SigningClient());
  c->rsaPrivateKey = std::move(*key);
  c->signTemplate_.reset(EVP_MD_CTX_new());
  if (!c->signTemplate_ ||
      EVP_DigestSignInit(c->signTemplate_.get(), nullptr, EVP_sha256(), nullptr, c->rsaPrivateKey.get()) != 1) {
    return util::Fail("cannot parse private key: %s", launcher_manager::OpensslErrorText("key cannot sign"));
  }
  if (!secureCookieKeyFile.empty()) {
    auto bytes = util::ReadRegularFile(secureCookieKeyFile, kMaxLauncherFileSize, util::FinalLink::kRefuse);
    if (!bytes) return util::Fail(bytes.error());
    c->secureCookie_ = secureCookie{user, std::move(*bytes)};
  }
  if (!launcherCAFile.empty()) {
    if (auto s = createTLSTransport(launcherCAFile); !s) return util::Fail(s.error());
    c->tls_ = true;
  }
  return c;
}

util::Result<std::unique_ptr<SigningClient>> NewClient(const std::string& user,
                                                       const std::string& secureCookieKeyFile,
                                                       const std::string& launcherCAFile) {
  auto pem = ReadSigningKey();
  if (!pem) return util::Fail(pem.error());
  auto c = NewClientWithKey(*pem, user, secureCookieKeyFile, launcherCAFile);
  // Runs before c is looked at, so the key text is wiped whether or not the client could be made.
  OPENSSL_cleanse(pem->data(), pem->size());
  return c;
}

SigningClient::~SigningClient() {
  // Handles exist only once libcurl is loaded.
  if (!idle_.empty()) {
    // A handle in the list proves that loading succeeded, so the result can be dereferenced
    // unchecked.
    const util::CurlLibrary& curl = **loadCurl();
    for (void* h : idle_) curl.easy_cleanup(static_cast<CURL*>(h));
  }
}

// The signature covers the date, a line feed and the body; without a body it covers just the date
// and the line feed. The signed date is the very string in the Date header, so changing either one
// afterwards breaks the signature.
util::Status SigningClient::Authenticate(Request& request, std::chrono::system_clock::time_point now) const {
  std::string date = HTTPDate(now);
  request.header.Set("Date", date);
  if (request.body) request.header.Set("Content-Type", "application/json");

  MdCtxPtr md(EVP_MD_CTX_new());
  size_t sigLen = 0;
  const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
  // Works on a copy, leaving the template in its initial state for the next request.
  if (!md || EVP_MD_CTX_copy_ex(md.get(), signTemplate_.get()) != 1 ||
      EVP_DigestSignUpdate(md.get(), date.data(), date.size()) != 1 ||
      EVP_DigestSignUpdate(md.get(), "\n", 1) != 1 ||
      EVP_DigestSignUpdate(md.get(), body.data(), body.size()) != 1 ||
      EVP_DigestSignFinal(md.get(), nullptr, &sigLen) != 1) {
    return util::Fail("crypto/rsa: %s", launcher_manager::OpensslErrorText("signing failed"));
  }
  // The Final call with a null buffer only asked for the size; the next one signs and sets the
  // real length.
  std::vector<unsigned char> sig(sigLen);
  if (EVP_DigestSignFinal(md.get(), sig.data(), &sigLen) != 1) {
    return util::Fail("crypto/rsa: %s", launcher_manager::OpensslErrorText("signing failed"));
  }
  request.header.Set("X-VM-Message-Signature", base64(sig.data(), sigLen));

  if (secureCookie_) {
    std::string expires = HTTPDate(now + kCookieLifetime);
    // The HMAC covers the user followed directly by the expiry, both unescaped, while the cookie
    // carries them escaped. A check must therefore undo the escaping first.
    std::string message = secureCookie_->user + expires;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha256(), secureCookie_->key.data(), static_cast<int>(secureCookie_->key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &macLen) == nullptr) {
      return util::Fail("crypto/hmac: %s", launcher_manager::OpensslErrorText("HMAC failed"));
    }
    util::AddCookie(request.header,
                    {"user-id", QueryEscape(secureCookie_->user) + "|" + QueryEscape(expires) + "|" +
                                    QueryEscape(base64(mac, macLen))});
  }
  return {};
}

void* SigningClient::takeIdleHandle() {
  util::MutexLock lock(mu_);
  if (idle_.empty()) return nullptr;
  // Takes the handle returned last, whose connection is the most likely to be still open. Off the
  // list, it belongs to one request alone.
  void* h = idle_.back();
  idle_.pop_back();
  return h;
}

void SigningClient::releaseHandle(void* handle) {
  util::MutexLock lock(mu_);
  idle_.push_back(handle);
}

util::Result<Response> SigningClient::Do(Request& request) {
  if (auto s = Authenticate(request, std::chrono::system_clock::now()); !s) return util::Fail(s.error());
  const auto& lib = loadCurl();
  if (!lib) return util::Fail("%s %q: %s", methodWord(request.method), request.url, lib.error().Message());
  const util::CurlLibrary& curl = **lib;

  CURL* h = static_cast<CURL*>(takeIdleHandle());
  if (h == nullptr) h = curl.easy_init();
  if (h == nullptr) return util::Fail("%s %q: cannot create an HTTP handle", methodWord(request.method), request.url);
  // Clears the options of the previous request but keeps open connections and the DNS and TLS
  // session caches.
  curl.easy_reset(h);
  char errbuf[CURL_ERROR_SIZE] = {};
  Response response;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  for (const auto& [name, values] : request.header.Raw()) {
    // slist_append copies the text, so the temporary may go. A name with several values is sent as
    // several lines.
    for (const auto& v : values) headers = curl.slist_append(headers, (name + ": " + v).c_str());
  }
  // No header of curl's own beyond Host, Accept and Content-Length.
  headers = curl.slist_append(headers, "Expect:");
  // A name with a colon and no value removes libcurl's own header, here the form type it adds to a
  // POST.
  if (!request.header.Has("Content-Type")) headers = curl.slist_append(headers, "Content-Type:");
  for (const auto& r : resolve_) resolve = curl.slist_append(resolve, r.c_str());

  curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &response);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &response);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (resolve != nullptr) curl.easy_setopt(h, CURLOPT_RESOLVE, resolve);
  if (tls_) {
    // An empty string turns proxies off, even one named by the environment.
    curl.easy_setopt(h, CURLOPT_PROXY, "");
    curl.easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, installTrust);
  }
  const std::string& m = request.method;
  if (request.body) {
    // The size is given because the body may contain NUL bytes. libcurl does not copy the data, so
    // the body must stay unchanged until the transfer ends.
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    // POSTFIELDS implies POST; this replaces just the word sent, so a PUT travels like a POST.
    if (m != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    // With "HEAD" set only as a custom word, libcurl would wait for the body that Content-Length
    // announces.
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (m == "POST" || m == "PUT" || m == "PATCH") {
    // These methods announce a length of 0 when there is no body.
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    if (m != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  CURLcode rc = curl.easy_perform(h);
  long status = 0;
  if (rc == CURLE_OK) curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The handle lives on in the idle list, so it must not keep pointers to the lists freed next or
  // to the local errbuf.
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl.easy_setopt(h, CURLOPT_RESOLVE, nullptr);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl.slist_free_all(headers);
  curl.slist_free_all(resolve);
  releaseHandle(h);
  // Only a failed transfer is an error here; an answer such as 404 comes back as a normal Response
  // with that statusCode.
  if (rc != CURLE_OK) {
    return util::Fail("%s %q: %s", methodWord(m), request.url, errbuf[0] != '\0' ? errbuf : curl.easy_strerror(rc));
  }
  response.statusCode = static_cast<int>(status);
  return response;
}

}  // namespace vmq::launcher
