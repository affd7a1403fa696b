/*
 * Tests header name canonicalization, cookie parsing and writing, and the sanitizer built on them.
 * Most cases compare the whole header map, so an unexpected leftover fails as well as a missing
 * entry. One test has Python read the rewritten cookies, and the last runs sanitizing threads
 * against a writer.
 */
#include "util/request_sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "test/program.h"

namespace vmq::util {
namespace {

TEST(CanonicalHeaderKeyTest, Forms) {
  // The first letter and each letter after a hyphen become upper case, the others lower case.
  // Names with a character not allowed in a header name, such as a blank or colon, come back
  // unchanged.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"x-auth-username", "X-Auth-Username"}, {"CONTENT-TYPE", "Content-Type"}, {"te", "Te"},
           {"x--y", "X--Y"}, {"-a", "-A"}, {"1a-b2", "1a-B2"}, {"bad name", "bad name"},
           {"bad:name", "bad:name"}, {"", ""}, {"ünï", "ünï"}}) {
    EXPECT_EQ(CanonicalHeaderKey(in), out) << in;
  }
}

TEST(CookiesTest, ParsingDropsInvalidPairs) {
  Header h;
  // Dropped are the pair without "=", the one with an empty name, the name with a blank inside,
  // and the values holding a backslash, a lone quote or a non-ASCII letter. Blanks around a pair
  // or name are trimmed, enclosing quotes are removed, and an empty value is valid.
  h.Add("Cookie", " a=1 ;b=\"two\"; noequals; =empty; c d=1; e=x y; f=x,y; g=\\; h=; i=\"; j=ok");
  h.Add("Cookie", "k=é; l=!#$%&'()*+-./:<=>?@[]^_`{|}~; m =3");
  EXPECT_EQ(ReadCookies(h), (std::vector<Cookie>{{"a", "1"}, {"b", "two"}, {"e", "x y"}, {"f", "x,y"},
                                                 {"h", ""}, {"j", "ok"}, {"l", "!#$%&'()*+-./:<=>?@[]^_`{|}~"},
                                                 {"m", "3"}}));
}

TEST(CookiesTest, WritingQuotesBlanksAndCommasAndDropsTheRest) {
  EXPECT_EQ(CookieString({"a", "1"}), "a=1");
  EXPECT_EQ(CookieString({"a", "x y,z"}), "a=\"x y,z\"");
  // The quote, semicolon, backslash, control byte and non-ASCII letter are left out, and the
  // letters between them join to "quot".
  EXPECT_EQ(CookieString({"a", "q\"u;o\\t\x01é"}), "a=quot");
  // A line break in a name becomes a hyphen, so it cannot start a new header line.
  EXPECT_EQ(CookieString({"a\nb", "v"}), "a-b=v");
}

// Python's standard cookie parser reads our rewritten header back to the same pairs.
TEST(CookiesTest, RewrittenCookiesParseBackInPython) {
  Header h;
  h.Add("Cookie", "session=abc123; theme=dark; bad pair; token=\"a.b-c_d\"");
  h.Add("Cookie", "x-csrf=Zm9v/YmFy+==; list=[1]:2");
  // Even an empty sanitizer merges the two lines, drops "bad pair" and removes the quotes around
  // the token.
  h = NewRequestSanitizer().SanitizeHeaders(h);
  const std::string line = h.Get("Cookie");
  ASSERT_EQ(line, "session=abc123; theme=dark; token=a.b-c_d; x-csrf=Zm9v/YmFy+==; list=[1]:2");

  // The header line is passed as an argument of its own, so its special characters need no shell
  // quoting.
  const test::RunResult python = test::Run({.program = "/usr/bin/python3",
                                           .args = {"-c",
                                                    "import sys, http.cookies as c\n"
                                                    "k=c.SimpleCookie(); k.load(sys.argv[1])\n"
                                                    "print(\"; \".join(m.key+\"=\"+m.value for m in k.values()))",
                                                    line}});
  ASSERT_EQ(python.status, 0) << python.error << python.err;
  std::string got = python.out;
  if (!got.empty() && got.back() == '\n') got.pop_back();
  std::vector<std::string> want, have;
  for (const Cookie& c : ReadCookies(h)) want.push_back(c.name + "=" + c.value);
  // SimpleCookie orders by name; compare as sets of pairs.
  std::string_view rest = got;
  // Each round takes the text up to the next "; "; the last pair has no separator and leaves rest
  // empty, which ends the loop.
  while (!rest.empty()) {
    const size_t semi = rest.find("; ");
    have.emplace_back(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? "" : rest.substr(semi + 2);
  }
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
}

TEST(RequestSanitizerTest, SetsOfNames) {
  auto s = NewRequestSanitizer();
  EXPECT_FALSE(s.HasHeaders());
  // AddHeaders skips the empty name, whereas AddHeader below stores it. Lookups compare exactly,
  // so "x-b" does not match "X-B".
  s.AddHeaders({"X-A", "", "x-b"});
  EXPECT_TRUE(s.HasHeader("X-A"));
  EXPECT_TRUE(s.HasHeader("x-b"));
  EXPECT_FALSE(s.HasHeader("X-B"));
  EXPECT_FALSE(s.HasHeader(""));
  s.AddHeader("");
  EXPECT_TRUE(s.HasHeader(""));
  s.ClearHeaders();
  EXPECT_FALSE(s.HasHeaders());
  s.AddCookie("Sid");
  EXPECT_TRUE(s.HasCookie("Sid"));
  EXPECT_FALSE(s.HasCookie("sid"));
  EXPECT_TRUE(s.HasCookies());
  s.ClearCookies();
  EXPECT_FALSE(s.HasCookies());
}

TEST(RequestSanitizerTest, EmptySanitizerStillRewritesCookies) {
  Request r{"GET", "/", Header{}};
  r.header->Add("X-Keep", "1");
  r.header->Add("Cookie", "a=1");
  r.header->Add("Cookie", "b=\"2\"; broken");
  NewRequestSanitizer().SanitizeRequest(r);
  EXPECT_EQ(r.header->Raw(), (Header::Map{{"Cookie", {"a=1; b=2"}}, {"X-Keep", {"1"}}}));

  Request noCookies{"GET", "/", Header{}};
  // The only piece has no "=", so no cookie remains and the header disappears instead of staying
  // empty.
  noCookies.header->Add("Cookie", "only-broken");
  NewRequestSanitizer().SanitizeRequest(noCookies);
  EXPECT_FALSE(noCookies.header->Has("Cookie"));

  Request noHeaders{"GET", "/", std::nullopt};
  NewRequestSanitizer().SanitizeRequest(noHeaders);
  EXPECT_FALSE(noHeaders.header);
}

TEST(RequestSanitizerTest, ListedHeaderCaseMattersOnlyForSanitizeHeaders) {
  Header in;
  in.Add("X-Auth-Username", "alice");
  in.Add("Accept", "*/*");
  // Writing through Raw bypasses canonicalization and leaves a lower-case name in the map.
  in.Raw()["x-other"] = {"v1", "v2"};

  auto canonical = NewRequestSanitizer();
  canonical.AddHeader("X-Auth-Username");
  auto lower = NewRequestSanitizer();
  lower.AddHeader("x-auth-username");

  const Header::Map without = {{"Accept", {"*/*"}}, {"X-Other", {"v1", "v2"}}};
  EXPECT_EQ(canonical.SanitizeHeaders(in).Raw(), without);
  // SanitizeHeaders compares the stored "X-Auth-Username" with the lower-case list entry and finds
  // no match, so the header stays.
  EXPECT_TRUE(lower.SanitizeHeaders(in).Has("X-Auth-Username"));
  EXPECT_EQ(in.Raw().size(), 3u);  // the input is not changed

  // SanitizeRequest deletes through Header::Del, which ignores the letter case of the listed name,
  // so both lists work here.
  for (const auto* s : {&canonical, &lower}) {
    Request r{"GET", "/", in};
    s->SanitizeRequest(r);
    EXPECT_FALSE(r.header->Has("X-Auth-Username"));
    EXPECT_TRUE(r.header->Raw().contains("x-other"));  // SanitizeRequest keeps names as stored
  }
}

TEST(RequestSanitizerTest, RemovesListedCookies) {
  auto s = NewRequestSanitizer();
  s.AddCookie("b");
  Header in;
  in.Add("Cookie", "a=1");
  in.Add("cookie", "b=2");  // merged into "Cookie" by SanitizeHeaders
  EXPECT_EQ(s.SanitizeHeaders(in).Raw(), (Header::Map{{"Cookie", {"a=1"}}}));

  Request r{"GET", "/", Header{}};
  r.header->Add("Cookie", "a=1; b=2");
  s.SanitizeRequest(r);
  EXPECT_EQ(r.header->Values("Cookie"), (std::vector<std::string>{"a=1"}));
}

TEST(RemoveHopHeadersTest, RemovesNamedAndFixedHeaders) {
  Header h;
  for (std::string_view name : hopHeaders) h.Add(name, "x");
  // Set replaces the "x" from the loop and Add then brings a second value, so both Connection
  // values have to be read.
  h.Set("Connection", "keep-alive, X-Custom");
  h.Add("Connection", " ,close");
  h.Add("X-Custom", "1");
  // Close is not among the fixed hop-by-hop names; it goes because the second Connection value
  // names it.
  h.Add("Close", "1");
  h.Add("X-Stay", "1");
  RemoveHopHeaders(h);
  EXPECT_EQ(h.Raw(), (Header::Map{{"X-Stay", {"1"}}}));
}

TEST(RequestSanitizerTest, DefaultStartsEmpty) {
  // The object is shared by the whole process, so this holds only while no other test in the
  // program adds names to it.
  EXPECT_FALSE(defaultRequestSanitizer.HasHeaders());
  EXPECT_FALSE(defaultRequestSanitizer.HasCookies());
}

// Requests are sanitized while a configuration reload adds names (ThreadSanitizer checks this).
TEST(RequestSanitizerTest, NamesAreAddedWhileOtherThreadsSanitize) {
  auto s = NewRequestSanitizer();
  // Added before the threads start, so every request they sanitize must lose this header.
  s.AddHeader("X-Auth-Username");
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&s] {
      for (int i = 0; i < 500; i++) {
        Request r{"GET", "/", Header{}};
        r.header->Add("X-Auth-Username", "alice");
        r.header->Add("Cookie", "a=1");
        s.SanitizeRequest(r);
        EXPECT_FALSE(r.header->Has("X-Auth-Username"));
      }
    });
  }
  for (int i = 0; i < 200; i++) s.AddHeaders({"X-Extra-" + std::to_string(i)});
  // The threads use s by reference and must be joined before it goes out of scope.
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(s.HasHeader("X-Extra-199"));
  // The copy takes its names under the source's lock, and must still hold the first of the 200
  // added.
  const requestSanitizer copy = s;
  EXPECT_TRUE(copy.HasHeader("X-Extra-0"));
}

}  // namespace
}  // namespace vmq::util
