/*
 * Checks the parser and the overlap test through three tables: accepted values, refused values
 * with their exact message and suggestion, and pairs of listeners. Each loop parses its strings
 * with ParseListenAddress and names the value in the failure output. The overlap table also goes
 * through the parser, so a parsing mistake can show up there too. Wording is compared literally,
 * which means a changed message in the parser needs the same change here.
 */
#include "vmqadmin/listen_address.h"

#include <gtest/gtest.h>

namespace vmq::vmqadmin {
namespace {

using Host = ListenAddress::Host;

// Covers each host kind, both service names, the highest port and a leading zero in the port
// (":080" is 80). The host is expected without brackets but otherwise as typed, so "localhost."
// keeps its dot.
TEST(ListenAddressTest, ReadsTheFormsTheServerTakes) {
  struct Case {
    const char* value;
    Host kind;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {":3939", Host::kAny, "", 3939},
      {"0.0.0.0:3939", Host::kAny, "0.0.0.0", 3939},
      {"[::]:443", Host::kAny, "::", 443},
      {"127.0.0.1:3939", Host::kIP, "127.0.0.1", 3939},
      {"[::1]:3939", Host::kIP, "::1", 3939},
      {"[fe80::1%eth0]:8080", Host::kIP, "fe80::1%eth0", 8080},
      {"quorbit.example.com:443", Host::kName, "quorbit.example.com", 443},
      {"localhost.:3939", Host::kName, "localhost.", 3939},
      {":http", Host::kAny, "", 80},
      {"192.168.0.1:https", Host::kIP, "192.168.0.1", 443},
      {":65535", Host::kAny, "", 65535},
      {":080", Host::kAny, "", 80},
  };
  for (const Case& c : cases) {
    auto got = ParseListenAddress(c.value);
    // ASSERT, not EXPECT: the lines below dereference the result, which must hold a value. The
    // first value refused therefore ends the test, and later rows are not tried.
    ASSERT_TRUE(got) << c.value << ": " << got.error().message;
    EXPECT_EQ(got->kind, c.kind) << c.value;
    EXPECT_EQ(got->host, c.host) << c.value;
    EXPECT_EQ(got->port, c.port) << c.value;
  }
  // The table has no zone column, so the zone is checked apart; the row above shows that the host
  // still contains it.
  EXPECT_EQ(ParseListenAddress("[fe80::1%eth0]:8080")->zone, "eth0");
}

// Rows often come in pairs that differ by one detail, to show when a corrected value is offered
// and when only advice: "[::1]3939" has a usable port and is corrected, "[::1]" has none and is
// not.
TEST(ListenAddressTest, SaysWhatIsWrongAndWhatWasMeant) {
  // A copy of kForms, which is local to listen_address.cc; the two must stay identical.
  const std::string forms = "write it as HOST:PORT, such as :3939, 127.0.0.1:3939 or [::1]:3939";
  struct Case {
    // A std::string rather than a C string, because one row has a NUL byte inside its value and
    // would otherwise be cut there.
    std::string value;
    std::string message;
    std::string suggestion;
  };
  // An empty suggestion is expected for ports out of range. The 21-digit port is too large for a
  // 64-bit integer, so it checks that the parser refuses it without converting it.
  const Case cases[] = {
      {"3939", "not a host:port: no colon", "did you mean \":3939\"?"},
      {"443", "not a host:port: no colon", "did you mean \":443\"?"},
      {"https", "not a host:port: no colon", "did you mean \":https\"?"},
      {"127.0.0.1", "not a host:port: no colon", "write the port after a colon, as in 127.0.0.1:3939"},
      {"localhost", "not a host:port: no colon", "write the port after a colon, as in localhost:3939"},
      {"/run/quorbit.sock", "not a host:port: no colon", forms},
      {"", "no address: an empty value turns the listener off", forms},
      {":99999", "port 99999 is out of range (1 to 65535)", ""},
      {":0", "port 0 is out of range (1 to 65535)", ""},
      {":123456789012345678901", "port 123456789012345678901 is out of range (1 to 65535)", ""},
      {"127.0.0.1:", "no port after the colon", forms},
      {":smtp", "port \"smtp\" is not a number, \"http\" or \"https\"", forms},
      {":-1", "port \"-1\" is not a number, \"http\" or \"https\"", forms},
      {"10.0.0.1:HTTPS", "port \"HTTPS\" is not a number, \"http\" or \"https\"", "did you mean \"10.0.0.1:https\"?"},
      {"::1:3939", "more than one colon: an IPv6 address must be written in brackets", "did you mean \"[::1]:3939\"?"},
      {"::1", "more than one colon: an IPv6 address must be written in brackets",
       "write an IPv6 address in brackets, as in [::1]:3939"},
      {"[::1:3939", "the \"[\" is not closed by a \"]\"", "did you mean \"[::1]:3939\"?"},
      {"[::1", "the \"[\" is not closed by a \"]\"", forms},
      {"[::1]", "no \":PORT\" after \"[::1]\"", "write the port after a colon, as in [::1]:3939"},
      {"[::1]3939", "no \":PORT\" after \"[::1]\"", "did you mean \"[::1]:3939\"?"},
      {"[::1]:99999", "port 99999 is out of range (1 to 65535)", ""},
      {"[::1]:Http", "port \"Http\" is not a number, \"http\" or \"https\"", "did you mean \"[::1]:http\"?"},
      {"[127.0.0.1]:3939", "only an IPv6 address is written in brackets", "did you mean \"127.0.0.1:3939\"?"},
      {"[localhost]", "only an IPv6 address is written in brackets", "write it without brackets, as in localhost:3939"},
      {"[not an address]:80", "\"not an address\" is not an IPv6 address", forms},
      {"127.0.0.300:3939", "\"127.0.0.300\" is not an IPv4 address", forms},
      {"127.1:3939", "\"127.1\" is not an IPv4 address", forms},
      {"my host:3939", "\"my host\" is not an IP address or a host name", forms},
      {std::string("127.0.0.1\0x:3939", 15), "\"127.0.0.1\\x00x\" is not an IP address or a host name", forms},
      {"a..b:3939", "\"a..b\" is not an IP address or a host name", forms},
      {"http://quorbit.example.com:3939/", "a URL, not a host:port", "did you mean \"quorbit.example.com:3939\"?"},
      {"https://[::1]:8443", "a URL, not a host:port", "did you mean \"[::1]:8443\"?"},
      {"https://quorbit.example.com", "a URL, not a host:port", forms},
  };
  for (const Case& c : cases) {
    auto got = ParseListenAddress(c.value);
    // Reading error() is only valid when there is no value, so an accepted row must stop the test
    // here.
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(got.error().message, c.message) << c.value;
    EXPECT_EQ(got.error().suggestion, c.suggestion) << c.value;
    // The parser sets only the message and the suggestion, so this pins the severity a Finding has
    // by default.
    EXPECT_EQ(got.error().severity, config::Severity::Error) << c.value;
  }
}

// The kYes rows include pairs spelled differently that must compare equal: a wildcard in three
// notations, "http" for 80, a mapped IPv4 address, and a name in other letter case with a final
// dot. Two different names on one port give kMaybe, but one name on two ports gives kNo, since the
// port is compared first.
TEST(ListenAddressTest, OverlapsAsTheKernelSeesIt) {
  struct Case {
    const char* a;
    const char* b;
    Overlap want;
  };
  const Case cases[] = {
      {":3939", "0.0.0.0:3939", Overlap::kYes},
      {":3939", "[::]:3939", Overlap::kYes},
      {"127.0.0.1:3939", ":3939", Overlap::kYes},
      {"[::1]:3939", "0.0.0.0:3939", Overlap::kYes},  // the wildcard listener is dual-stack
      {"127.0.0.1:3939", "127.0.0.1:3939", Overlap::kYes},
      {"127.0.0.1:80", ":http", Overlap::kYes},
      {"[::ffff:127.0.0.1]:3939", "127.0.0.1:3939", Overlap::kYes},
      {"Quorbit.Example.com:443", "quorbit.example.com.:https", Overlap::kYes},
      {"localhost:3939", ":3939", Overlap::kYes},
      {":3939", ":3940", Overlap::kNo},
      {"127.0.0.1:3939", "127.0.0.2:3939", Overlap::kNo},
      {"127.0.0.1:3939", "[::1]:3939", Overlap::kNo},
      {"[fe80::1%eth0]:3939", "[fe80::1%eth1]:3939", Overlap::kNo},
      {"localhost:3939", "127.0.0.1:3939", Overlap::kMaybe},
      {"a.example:3939", "b.example:3939", Overlap::kMaybe},
      {"localhost:3939", "localhost:3940", Overlap::kNo},
  };
  for (const Case& c : cases) {
    auto a = ParseListenAddress(c.a);
    auto b = ParseListenAddress(c.b);
    // Both sides must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(ListenersOverlap(*a, *b), c.want) << c.a << " " << c.b;
    // The same pair reversed: the answer must not depend on the order of the arguments.
    EXPECT_EQ(ListenersOverlap(*b, *a), c.want) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace vmq::vmqadmin
