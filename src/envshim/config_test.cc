/*
 * Exercises DecodeConfig with tables of input and expected outcome. Accepted documents are
 * compared as whole Config values, and rejected ones by their exact error text, which also pins
 * the positions and wording that come from nlohmann's parser. A separate test feeds very deep
 * nesting under an unknown key. PrintTo sits outside the unnamed namespace, beside Config, where
 * GoogleTest finds it by argument-dependent lookup.
 */
#include "envshim/config.h"

#include <gtest/gtest.h>

namespace vmq::envshim {

// Readable failures.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{Stdin=" << testing::PrintToString(c.Stdin) << " Environment=[";
  // PrintToString quotes and escapes, so empty strings and NUL bytes stay visible in a failure.
  for (const auto& v : c.Environment) *os << " " << testing::PrintToString(v.Name) << ":" << testing::PrintToString(v.Value);
  *os << " ]}";
}

namespace {

using Env = std::vector<EnvironmentValue>;

// Fields that a case does not set must come back empty, since the whole Config is compared.
TEST(DecodeConfig, FillsFields) {
  struct Case {
    const char* name;
    std::string_view text;
    Config want;
  };
  // In the unknown-keys case the nested "Environment":5 would be a type error if keys inside a
  // skipped value were still matched. The escapes case gives its length, 6, because the expected
  // text holds a NUL that would otherwise end the literal.
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"canonical keys", R"({"Environment":[{"Name":"A","Value":"x"}],"Stdin":"in"})", {Env{{"A", "x"}}, "in"}},
      {"any letter case", R"({"eNVIRONMENT":[{"nAmE":"A","VALUE":"x"}],"stdin":"in"})", {Env{{"A", "x"}}, "in"}},
      {"unknown keys ignored, nested ones too",
       R"({"Other":{"Environment":5,"a":[1,{"b":null}]},"Environment":[{"Name":"A","Extra":[{}],"Value":"x"}],"Stdinx":1})",
       {Env{{"A", "x"}}, ""}},
      {"null means absent", R"({"Environment":null,"Stdin":null})", {}},
      {"null element is an empty one", R"({"Environment":[null,{"Name":null,"Value":"v"}]})", {Env{{}, {"", "v"}}, ""}},
      {"later key wins across letter case", R"({"stdin":"a","Stdin":"b","STDIN":"c"})", {{}, "c"}},
      {"a repeated list replaces the earlier one",
       R"({"Environment":[{"Name":"A"}],"environment":[{"Name":"B"}]})", {Env{{"B", ""}}, ""}},
      {"order kept, duplicates kept", R"({"Environment":[{"Name":"A","Value":"1"},{"Name":"A","Value":"2"}]})",
       {Env{{"A", "1"}, {"A", "2"}}, ""}},
      {"escapes and white space around", " \n\t{\"Stdin\":\"a\\u0000b\\n\\u00e9\"}\r\n ",
       {{}, std::string("a\0b\n\xc3\xa9", 6)}},
  };
  for (const auto& c : cases) {
    auto got = DecodeConfig(c.text);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Each message names the field in its declared spelling, so the input key "name" is still reported
// as Name.
TEST(DecodeConfig, RejectsWrongTypes) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Indexes count from 0 and include the elements accepted before the bad one: [{},7] fails at
  // Environment[1], [[]] at Environment[0].
  const Case cases[] = {
      {"[]", "the document must be an object, not an array"},
      {"null", "the document must be an object, not null"},
      {R"("x")", "the document must be an object, not a string"},
      {R"({"Environment":{}})", "field Environment must be an array, not an object"},
      {R"({"Environment":"A=b"})", "field Environment must be an array, not a string"},
      {R"({"Stdin":5})", "field Stdin must be a string, not a number"},
      {R"({"Stdin":["a"]})", "field Stdin must be a string, not an array"},
      {R"({"Environment":[{},7]})", "field Environment[1] must be an object, not a number"},
      {R"({"Environment":[[]]})", "field Environment[0] must be an object, not an array"},
      {R"({"Environment":[{"name":true}]})", "field Environment[0].Name must be a string, not a boolean"},
      {R"({"Environment":[{},{"Value":{}}]})", "field Environment[1].Value must be a string, not an object"},
  };
  for (const auto& c : cases) {
    auto got = DecodeConfig(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
  }
}

// Covers input that ends too soon, malformed input and anything left over after the object.
TEST(DecodeConfig, RejectsSyntaxErrorsAndTrailingText) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Columns count bytes from 1: in {"Stdin":"a",} the brace, key, colon, value and comma take 1 +
  // 7 + 1 + 3 + 1 = 13 bytes, so the stray brace is at column 14. Inputs holding a NUL are built
  // with an explicit length, because a string_view made from a plain literal stops at the first
  // NUL.
  const Case cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {" \n", "parse error at line 2, column 1: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal"},
      {"{} {}", "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
                "expected end of input"},
      {R"({"Stdin":"a",})", "parse error at line 1, column 14: syntax error while parsing object key - "
                            "unexpected '}'; expected string literal"},
      {"{\"Stdin\":\"\xff\"}", "parse error at line 1, column 11: syntax error while parsing value - invalid "
                               "string: ill-formed UTF-8 byte; last read: '\"\xff'"},
      // A NUL byte after the document is trailing text too, wherever it stands.
      {std::string_view("{\"Stdin\":\"a\"}\0garbage", 21),
       "parse error at line 1, column 14: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {std::string_view("{}\n \0", 5),
       "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {std::string_view("{}\0", 3),
       "parse error at line 1, column 3: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      // Inside the document it ends the input early; inside a string it must be escaped.
      {std::string_view("{\"Stdin\"\0:\"a\"}", 14),
       "parse error at line 1, column 9: syntax error while parsing object separator - unexpected end of input; "
       "expected ':'"},
      {std::string_view("{\"Stdin\":\"a\0\"}", 14),
       "parse error at line 1, column 12: syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
  };
  for (const auto& c : cases) {
    auto got = DecodeConfig(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
  }
}

// The reader's skip depth climbs to 100000 and must return to exactly 0, or the Stdin key that
// follows would be swallowed too. The reader uses a counter and no recursion, so depth costs it no
// stack.
TEST(DecodeConfig, DeepNestingUnderAnUnknownKeyIsSkipped) {
  std::string text = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"Stdin":"s"})";
  auto got = DecodeConfig(text);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Stdin, "s");
}

}  // namespace
}  // namespace vmq::envshim
