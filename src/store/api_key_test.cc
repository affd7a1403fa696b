/*
 * Checks the stored form of an API key, its hex identity followed by a bcrypt hash, and the dump
 * rewriter that puts this form in place of plain keys. The bcrypt cost comes from a process-wide
 * source, so the fixture sets a cheap one before each of its tests and clears it afterwards, which
 * the default cost test relies on. Salting makes each hash different, so the tests compare only
 * the predictable leading part as text and leave the rest to Python.
 */
#include "store/api_key.h"

#include <gtest/gtest.h>

#include "store/dump_processors.h"
#include "test/program.h"

namespace vmq::store {
namespace {

// Python's bcrypt package checks the hash part, as an independent implementation.
bool PythonBcryptAccepts(const std::string& key, const std::string& hash) {
  const test::RunResult r = test::Run(
      {.program = "/usr/bin/python3",
       .args = {"-c", "import bcrypt, os, sys; sys.exit(0 if bcrypt.checkpw(os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])) else 1)",
                key, hash}});
  // The status is also nonzero when Python or its bcrypt module is missing, so a refused key
  // proves something only beside an accepted one.
  return r.status == 0;
}

class ApiKeyTest : public ::testing::Test {
 protected:
  // Each cost step doubles the work, so 4, the lowest accepted, takes 1/64 of the default 10.
  void SetUp() override { SetBcryptCostSource([] { return 4; }); }
  void TearDown() override { SetBcryptCostSource(nullptr); }
};

TEST(KeyIdentityTest, LastFourBytesInHex) {
  // The explicit length keeps the leading NUL of the last key, and its 0xff byte would show a
  // sign-extended char as extra digits.
  for (auto [key, id] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"a", "61"}, {"abc", "616263"}, {"abcd", "61626364"},
           {"0123456789ABCDEF", "43444546"}, {std::string("\x00\xff\x10\x7f", 4), "00ff107f"}}) {
    EXPECT_EQ(getKeyIdentity(key), id) << key;
  }
}

TEST(HashAPIKeyTest, DefaultCostIsTenAndPythonBcryptVerifies) {
  EXPECT_EQ(BcryptCost(), 10);
  const std::string key = "K7qP2xLmZ9vR4tYw8nB3cD6fG1hJ5kS0";
  auto stored = HashAPIKey(key);
  ASSERT_TRUE(stored) << stored.error().Message();
  // 8 hex digits for the last 4 key bytes plus the 60-character hash.
  ASSERT_EQ(stored->size(), 68u);
  EXPECT_EQ(stored->substr(0, 8), getKeyIdentity(key));
  EXPECT_EQ(stored->substr(8, 7), "$2a$10$");
  EXPECT_TRUE(PythonBcryptAccepts(key, stored->substr(8)));
  EXPECT_FALSE(PythonBcryptAccepts(key + "x", stored->substr(8)));
}

TEST_F(ApiKeyTest, FreshSaltEachCallAndCostFromTheSource) {
  auto a = HashAPIKey("same-key");
  auto b = HashAPIKey("same-key");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->substr(0, 15), getKeyIdentity("same-key") + "$2a$04$");
  EXPECT_EQ(b->substr(0, 8), a->substr(0, 8));
  EXPECT_TRUE(PythonBcryptAccepts("same-key", b->substr(8)));
}

TEST_F(ApiKeyTest, RefusesWhatBcryptCannotHashWhole) {
  for (int cost : {3, 32, -1}) {
    SetBcryptCostSource([cost] { return cost; });
    EXPECT_EQ(HashAPIKey("k").error().Message(),
              "bcrypt: cost " + std::to_string(cost) + " is outside allowed range (4,31)");
  }
  SetBcryptCostSource([] { return 4; });
  // Without the length 5 the string would end at "ab", before the NUL.
  EXPECT_EQ(HashAPIKey(std::string("ab\0cd", 5)).error().Message(), "bcrypt: key holds a NUL byte");
  EXPECT_EQ(HashAPIKey(std::string(73, 'k')).error().Message(), "bcrypt: key length exceeds 72 bytes");
  EXPECT_TRUE(HashAPIKey(std::string(72, 'k')));
  EXPECT_TRUE(HashAPIKey(""));
}

TEST_F(ApiKeyTest, DumpProcessorHashesTheFirstQuotedTextOfEachLine) {
  const std::string dump =
      "CREATE TABLE api_keys(key text);\n"
      "INSERT INTO api_keys VALUES('secret1','u1');\n"
      "one ' quote only\n"
      "a'b'c'd\n"
      "\n";
  auto out = coreDumpProcessor590(dump);
  ASSERT_TRUE(out) << out.error().Message();
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t nl = out->find('\n', start);
    // At the last piece nl is npos and substr clamps to the end, so five newlines give six pieces,
    // the last one empty.
    lines.push_back(out->substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "CREATE TABLE api_keys(key text);");
  const std::string prefix = "INSERT INTO api_keys VALUES('" + getKeyIdentity("secret1") + "$2a$04$";
  EXPECT_TRUE(lines[1].starts_with(prefix)) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("','u1');")) << lines[1];
  // The prefix ends with the 7 characters "$2a$04$", so stepping back 7 lands on the start of the
  // hash.
  EXPECT_TRUE(PythonBcryptAccepts("secret1", lines[1].substr(prefix.size() - 7, 60)));
  EXPECT_EQ(lines[2], "one ' quote only");
  EXPECT_TRUE(lines[3].starts_with("a'" + getKeyIdentity("b") + "$2a$04$")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("'c'd")) << lines[3];
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "");

  SetBcryptCostSource([] { return 2; });
  EXPECT_EQ(coreDumpProcessor590("x'k'\n").error().Message(), "bcrypt: cost 2 is outside allowed range (4,31)");
  // Even with a refused cost this succeeds, since no line has two quotes and nothing is hashed; no
  // final newline is added either.
  EXPECT_EQ(*coreDumpProcessor590("no quotes\nat all"), "no quotes\nat all");
}

TEST(DumpProcessorsTest, CoreHasStep590Only) {
  const auto& p = dumpProcessors();
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(p.at("core").size(), 1u);
  EXPECT_TRUE(p.at("core").contains(APIKeyHashingStep));
  EXPECT_TRUE(p.at("instrumentation").empty());
}

}  // namespace
}  // namespace vmq::store
