/*
 * Opens libcurl with dlopen, binds the calls by name into one static table and runs the global
 * start-up. LoadCurl keeps the outcome in a static, so a failure is as lasting as a success and is
 * not tried again. OpenSSL, when it is started here, has to come before curl_global_init, which
 * would otherwise start it with its defaults.
 */
#include "util/curl_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace vmq::util {
namespace {

// Two levels are needed so that the version macro is expanded before # quotes it: a value of 3
// gives "libssl.so.3", while one level would give the macro's own name.
#define VMQ_STRINGIFY2(x) #x
#define VMQ_STRINGIFY(x) VMQ_STRINGIFY2(x)
// The names the libraries' Debian packages install them under (their ABI versions).
constexpr char kLibcurl[] = "libcurl.so.4";
constexpr char kLibssl[] = "libssl.so." VMQ_STRINGIFY(OPENSSL_SHLIB_VERSION);

std::string DlError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

// F is deduced from the pointer passed in, so the symbol takes the type declared there; dlsym
// itself cannot check it.
template <class F>
bool Bind(void* library, const char* name, F*& fn) {
  fn = reinterpret_cast<F*>(::dlsym(library, name));
  return fn != nullptr;
}

// InitOpenSSL settles OpenSSL's start-up before libcurl's own asks for its defaults.
bool InitOpenSSL(void* libssl, OpenSSLStart openssl) {
  decltype(&::OPENSSL_init_ssl) init = nullptr;
  if (!Bind(libssl, "OPENSSL_init_ssl", init)) return false;
  // For kForTLS this is the only option, so the configuration, texts and tables are still loaded.
  uint64_t opts = OPENSSL_INIT_NO_ATEXIT;
  if (openssl == OpenSSLStart::kWithoutTLS) {
    opts |= OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
            OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS;
  }
  return init(opts, nullptr) == 1;
}

Result<const CurlLibrary*> Load(OpenSSLStart openssl) {
  static CurlLibrary curl;
  // The handle is never closed, since the bound pointers hold only while the library stays loaded.
  void* libcurl = ::dlopen(kLibcurl, RTLD_NOW | RTLD_LOCAL);
  if (libcurl == nullptr) return Fail("Unable to load libcurl: %s", DlError());
  if (openssl != OpenSSLStart::kByLibcurl) {
    // libcurl brings libssl; its start-up is settled here, before libcurl's own.
    void* libssl = ::dlopen(kLibssl, RTLD_NOW | RTLD_LOCAL);
    if (libssl == nullptr) return Fail("Unable to load libcurl: %s", DlError());
    if (!InitOpenSSL(libssl, openssl)) return Fail("Unable to initialize libcurl: OpenSSL did not start");
  }
  // The chain stops at the first missing symbol, so DlError names that one.
  if (!Bind(libcurl, "curl_global_init", curl.global_init) || !Bind(libcurl, "curl_easy_init", curl.easy_init) ||
      !Bind(libcurl, "curl_easy_reset", curl.easy_reset) ||
      !Bind(libcurl, "curl_easy_setopt", curl.easy_setopt) ||
      !Bind(libcurl, "curl_easy_perform", curl.easy_perform) ||
      !Bind(libcurl, "curl_easy_getinfo", curl.easy_getinfo) ||
      !Bind(libcurl, "curl_easy_cleanup", curl.easy_cleanup) ||
      !Bind(libcurl, "curl_easy_strerror", curl.easy_strerror) ||
      !Bind(libcurl, "curl_slist_append", curl.slist_append) ||
      !Bind(libcurl, "curl_slist_free_all", curl.slist_free_all)) {
    return Fail("Unable to load libcurl: %s", DlError());
  }
  if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail("Unable to initialize libcurl: %s", curl.easy_strerror(code));
  }
  return &curl;
}

}  // namespace

const Result<const CurlLibrary*>& LoadCurl(OpenSSLStart openssl) {
  // Initialisation of a local static runs once, and threads arriving meanwhile wait for it.
  static const Result<const CurlLibrary*> loaded = Load(openssl);
  return loaded;
}

}  // namespace vmq::util
