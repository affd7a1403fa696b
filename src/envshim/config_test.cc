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

TEST(DecodeConfig, FillsFields) {
  struct Case {
    const char* name;
    std::string_view text;
    Config want;
  };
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
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    // Documents of this kind never need the complete reader.
    auto quick = QuickDecodeConfig(c.text);
    ASSERT_TRUE(quick) << c.name;
    EXPECT_EQ(*quick, c.want) << c.name;
  }
}

TEST(DecodeConfig, QuickReaderAgreesWithTheFullOne) {
  // Each text is read by both; where the quick reader gives up, the full one decides.
  struct Case {
    std::string text;
    bool quick;  // whether the quick reader takes it
  };
  const Case cases[] = {
      {R"({"Stdin":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00"})", true},
      {"{\"Stdin\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\"}", true},
      {R"({"St\u0064in":"escaped key","x":[1,-0,0.5,-12.25,true,false,null,"s",{},[],{"a":{"b":[[]]}}]})", true},
      {R"({"Environment":[{"Name":"A","Name":null,"Value":"v","VALUE":"w"}],"Environment":null})", true},
      {"\xef\xbb\xbf{\"Stdin\":\"after a byte order mark\"}", false},
      {R"({"x":1e5,"Stdin":"s"})", false},
      {R"({"x":1E+2})", false},
      {R"({"x":)" + std::string(301, '9') + "}", false},
      // Refused by both.
      {R"({"x":1e400})", false},
      {R"({"x":)" + std::string(400, '9') + "}", false},
      {R"({"Stdin":"\ud800"})", false},
      {R"({"Stdin":"\udc00"})", false},
      {R"({"Stdin":"\ud800\u0041"})", false},
      {R"({"Stdin":"\x"})", false},
      {R"({"Stdin":"\u12"})", false},
      {"{\"Stdin\":\"\xed\xa0\x80\"}", false},
      {"{\"Stdin\":\"\xc0\xaf\"}", false},
      {"{\"Stdin\":\"\xf4\x90\x80\x80\"}", false},
      {"{\"Stdin\":\"\xe2\x82\"}", false},
      {"{\"Stdin\":\"tab\there\"}", false},
      {R"({"x":01})", false},
      {R"({"x":-})", false},
      {R"({"x":1.})", false},
      {R"({"x":[1,]})", false},
      {R"({"x":{"a":1,}})", false},
      {R"({"x":[}})", false},
      {R"({"x":{]})", false},
      {R"({"x":nul})", false},
      {R"({"x":truex})", false},
      {R"({"x" 1})", false},
      {R"({"x":1 "y":2})", false},
      {R"({"Environment":[{"Name":"A"},)", false},
      {"{\"Stdin\":\"unterminated", false},
      {"{}\x0c", false},
  };
  for (const auto& c : cases) {
    const auto quick = QuickDecodeConfig(c.text);
    const auto full = FullDecodeConfig(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (quick) {
      ASSERT_TRUE(full) << c.text;
      EXPECT_EQ(*quick, *full) << c.text;
    }
    const auto got = DecodeConfig(c.text);
    EXPECT_EQ(got.has_value(), full.has_value()) << c.text;
    if (got && full) {
      EXPECT_EQ(*got, *full) << c.text;
    } else if (!got && !full) {
      EXPECT_EQ(got.error().Message(), full.error().Message()) << c.text;
    }
  }
  // What the cases above read.
  EXPECT_EQ(DecodeConfig(cases[0].text)->Stdin, "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(DecodeConfig(cases[2].text)->Stdin, "escaped key");
  EXPECT_EQ(*DecodeConfig(cases[3].text), Config{});
  EXPECT_EQ(DecodeConfig(cases[4].text)->Stdin, "after a byte order mark");
  EXPECT_EQ(DecodeConfig(cases[5].text)->Stdin, "s");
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

TEST(DecodeConfig, DeepNestingUnderAnUnknownKeyIsSkipped) {
  std::string text = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"Stdin":"s"})";
  auto got = DecodeConfig(text);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Stdin, "s");
  EXPECT_TRUE(QuickDecodeConfig(text));
  // As deep, but with the brackets crossed at the bottom.
  text = R"({"x":)" + std::string(100000, '[') + "}" + std::string(99999, ']') + "}";
  EXPECT_FALSE(QuickDecodeConfig(text));
  EXPECT_FALSE(DecodeConfig(text));
}

}  // namespace
}  // namespace vmq::envshim
