// curl_floor: only loads libcurl and sets it up (global and one handle), as jobgauge does for
// its first report, so that bench/metrics/run can show what that start-up alone costs.
#include <curl/curl.h>

int main(void) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* curl = curl_easy_init();
  if (curl == NULL) return 1;
  curl_easy_cleanup(curl);
  return 0;
}
