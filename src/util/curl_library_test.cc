#include "util/curl_library.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "util/temp_dir_for_test.h"

namespace vmq::util {
namespace {

// The first load happens here, from several threads at once, each asking for another OpenSSL
// start-up: all get the one library.
TEST(CurlLibrary, LoadsOnceForAllThreads) {
  constexpr OpenSSLStart kStarts[] = {OpenSSLStart::kByLibcurl, OpenSSLStart::kForTLS, OpenSSLStart::kWithoutTLS};
  constexpr int kThreads = 9;
  std::vector<const Result<const CurlLibrary*>*> seen(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &LoadCurl(kStarts[i % 3]);
    });
  }
  for (auto& t : threads) t.join();
  const auto& loaded = *seen[0];
  ASSERT_TRUE(loaded) << loaded.error().Message();
  for (const auto* r : seen) EXPECT_EQ(r, &loaded);

  const CurlLibrary& curl = **loaded;
  for (const void* fn : {(const void*)curl.global_init, (const void*)curl.easy_init, (const void*)curl.easy_reset,
                         (const void*)curl.easy_setopt, (const void*)curl.easy_perform, (const void*)curl.easy_getinfo,
                         (const void*)curl.easy_cleanup, (const void*)curl.easy_strerror,
                         (const void*)curl.slist_append, (const void*)curl.slist_free_all}) {
    EXPECT_NE(fn, nullptr);
  }
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
  CURL* h = curl.easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), CURLE_OK);
  curl.easy_reset(h);
  curl.easy_cleanup(h);
}

// A libcurl that cannot be loaded is an error for every caller, and the process goes on. The
// library is found by name, so a file of that name earlier on the search path stands in for it;
// the search path is read when a process starts, hence the new process of a death test.
TEST(CurlLibraryDeathTest, UnloadableLibraryIsAnErrorNotAnEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDirForTest dir;
  const std::string junk = dir.File("libcurl.so.4", 0644, "not a library");
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = before ? before : "";
  ::setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  std::string pattern = "Unable to load libcurl: " + junk + ": file too short\n" + "again: same\n";
  for (size_t at = 0; (at = pattern.find('.', at)) != std::string::npos; at += 2) pattern.insert(at, "\\");
  EXPECT_EXIT(
      {
        const auto& first = LoadCurl(OpenSSLStart::kByLibcurl);
        const auto& again = LoadCurl(OpenSSLStart::kWithoutTLS);
        std::fprintf(stderr, "%s\nagain: %s\n", first ? "loaded" : first.error().Message().c_str(),
                     !again && again.error() == first.error() ? "same" : "different");
        std::filesystem::remove_all(dir.path());  // the child's own: it ends before its destructor
        std::exit(first ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), pattern);
  if (before) {
    ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
}

}  // namespace
}  // namespace vmq::util
