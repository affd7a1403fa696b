/*
 * Tables of addresses check the parser's accepted forms, its exact error texts and the masking of
 * passwords. The cases call the functions directly and need no network.
 */
#include "metrics/metrics_url.h"

#include <gtest/gtest.h>

namespace vmq::metrics {
namespace {

// Text must come back unchanged: the upper-case scheme and host and the escape "%7e" show that
// serialising does not normalise. Relative and network-path references give an empty scheme.
TEST(ParseMetricsURLTest, AcceptsUriReferences) {
  struct Case {
    std::string in, text, scheme;
  } cases[] = {
      {"http://127.0.0.1:3939/__jobs__/metrics", "http://127.0.0.1:3939/__jobs__/metrics", "http"},
      {"https://quorbit.example.com/m?job=4%2F2#frag", "https://quorbit.example.com/m?job=4%2F2#frag", "https"},
      {"ftp://h/x", "ftp://h/x", "ftp"},
      {"relative/path", "relative/path", ""},
      {"//host:80/p", "//host:80/p", ""},
      {"HTTP://U:pw@Host/%7e", "HTTP://U:pw@Host/%7e", "HTTP"},
  };
  for (const auto& c : cases) {
    auto got = ParseMetricsURL(c.in);
    // The assertion must stop the test here, since the lines below read the parsed value.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->scheme, c.scheme);
  }
}

// Offsets count in the original text: in the password row the blank is at 20, though in the masked
// address shown it is at 16. The NUL row passes its length of 10 explicitly, as a plain literal
// would end before the NUL.
TEST(ParseMetricsURLTest, RejectsMalformedReferences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/%", R"(parse "http://h/%": invalid URL escape "%")"},
      {"http://h/a\nb", R"(parse "http://h/a\nb": invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": invalid control character in URL)"},
      {std::string("http://h/\0", 10), R"(parse "http://h/\x00": invalid control character in URL)"},
      {"http://h/a b", R"(parse "http://h/a b": invalid character " " at offset 10)"},
      {"http://u:hunter2@h/a b", R"(parse "http://u:***@h/a b": invalid character " " at offset 20)"},
  };
  for (const auto& c : cases) {
    auto got = ParseMetricsURL(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// Masking needs both an authority and a colon before its last "@". A port, an "@" in the query or
// a URL nested in the query must therefore stay untouched.
TEST(RedactPasswordTest, HidesOnlyThePassword) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://h/p", "http://h/p"},
      {"http://user@h/p", "http://user@h/p"},
      {"http://user:pw@h:80/p?x=a@b", "http://user:***@h:80/p?x=a@b"},
      {"https://u:p:q@h", "https://u:***@h"},
      {"relative/u:p@h", "relative/u:p@h"},
      {"//user:pw@h/m", "//user:***@h/m"},
      {"h/x?u=http://a:b@c", "h/x?u=http://a:b@c"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactPassword(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vmq::metrics
