// libcurl, loaded when the first report is due rather than when the agent starts. libcurl and
// the libraries it needs take far longer to load than the job takes to start, and the job must
// not wait for them; loading them later changes nothing else (the same shared libcurl of the
// system, with its own defaults).
#pragma once

#include <curl/curl.h>

#include "util/error.h"

namespace vmq::metrics {

// The libcurl calls the client makes.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// LoadCurl loads libcurl (and OpenSSL, which it brings) and runs its global start-up once:
// OpenSSL's with its configuration, error texts and algorithm tables only when tls is true,
// then curl_global_init. Later calls return the first outcome. Errors:
// "Unable to load libcurl: <dlerror text>", "Unable to initialize libcurl: <reason>".
util::Result<const CurlLibrary*> LoadCurl(bool tls);

}  // namespace vmq::metrics
