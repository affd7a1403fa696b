// libcurl, loaded by name (libcurl.so.4) on first use rather than linked. Debian's shared libcurl
// and the thirty-odd libraries it needs take longer to load than most of our programs take to
// run; a program that never sends a request should not pay for them, and one that does pays
// when its first request is due. Loading changes nothing else: the same shared libcurl of the
// system, with its own defaults.
#pragma once

#include <curl/curl.h>

#include "util/error.h"

namespace vmq::util {

// The libcurl calls our clients make.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_reset)(CURL* curl);
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// How OpenSSL, which libcurl brings, is started before libcurl's own start-up.
enum class OpenSSLStart {
  // As libcurl starts it when linked: the system configuration (which sets the TLS security
  // level), the error texts, the algorithm tables, and OpenSSL's clean-up at exit.
  kByLibcurl,
  // The same without the clean-up at exit, which only frees memory.
  kForTLS,
  // None of them, for a client that makes no TLS connection: more than half of libcurl's
  // start-up is OpenSSL's.
  kWithoutTLS,
};

// LoadCurl loads libcurl once per process and runs the global start-up: OpenSSL's as openssl
// says, then curl_global_init. The first call settles both for the process; later calls, with
// whatever openssl, return its outcome. Safe to call from several threads. Errors:
// "Unable to load libcurl: <dlerror text>", "Unable to initialize libcurl: <reason>".
const Result<const CurlLibrary*>& LoadCurl(OpenSSLStart openssl);

}  // namespace vmq::util
