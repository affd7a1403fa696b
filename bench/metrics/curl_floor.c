// curl_floor: only sets libcurl up (global and one handle), linked as jobgauge links it, so that
// bench/metrics/run can show what that start-up alone costs.
#include <curl/curl.h>

int main(void) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* curl = curl_easy_init();
  if (curl == NULL) return 1;
  curl_easy_cleanup(curl);
  return 0;
}
