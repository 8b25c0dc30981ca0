#include "core/Json.h"

#include <gtest/gtest.h>

#include "FailureOf.h"
#include "core/Text.h"

namespace quorvel {
namespace {

constexpr wchar_t kMissingKey[] = L"The given key was not present in the dictionary.";
constexpr wchar_t kNotInteger[] = L"One of the identified items was in an invalid format.";

std::wstring WrongType(const wchar_t* expected, const wchar_t* found) {
  return std::wstring(L"The requested operation requires an element of type '") + expected +
         L"', but the target element has type '" + found + L"'.";
}

std::string Nested(int levels, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// {"a":{"a":...{}...}}: `levels` objects, one inside the other.
std::string NestedObjects(int levels) {
  return Nested(levels - 1, "{\"a\":", "}").insert(5 * (levels - 1), "{}");
}

TEST(JsonParse, AcceptsStrictJsonOnly) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } const kCases[] = {
      {"object", "{\"a\":[1,2,{\"b\":null}]}", true},
      {"white space around", " \t\r\n{}\n\t ", true},
      {"scalar root", "42", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"byte-order mark after a blank", " \xEF\xBB\xBF{}", false},
      {"block comment", "{\"a\":1 /* note */}", false},
      {"line comment", "// note\n{}", false},
      {"trailing comma in an object", "{\"a\":1,}", false},
      {"trailing comma in an array", "[1,2,]", false},
      {"text after the value", "{} x", false},
      {"second value", "{}{}", false},
      {"NUL after the value", std::string("{}\0", 3), false},
      {"NUL, then more text", std::string("{}\0{\"a\":1}", 10), false},
      {"NUL inside a string", std::string("[\"a\0\"]", 6), false},
      {"empty", "", false},
      {"64 levels", Nested(64, "[", "]"), true},
      {"65 levels", Nested(65, "[", "]"), false},
      {"64 levels of objects", NestedObjects(64), true},
      {"65 levels of objects", NestedObjects(65), false},
      {"64 levels, mixed", "{\"a\":" + Nested(63, "[", "]") + "}", true},
      {"brackets inside strings do not nest", "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]",
       true},
      {"single quotes", "{'a':1}", false},
      {"unquoted key", "{a:1}", false},
      {"NaN", "[NaN]", false},
      {"leading zero", "[01]", false},
      {"raw line feed in a string", "[\"a\nb\"]", false},
      {"ill-formed UTF-8 in a string", "[\"\xC3\x28\"]", false},
      {"unpaired surrogate escape", "[\"\\ud800\"]", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.accepted) {
      EXPECT_NO_THROW(json::Parse(c.text));
    } else {
      test::ExpectFailure([&] { json::Parse(c.text); }, Kind::JsonError, nullptr);
    }
  }
}

TEST(JsonRead, KeysAreExactAndTheLastDuplicateCounts) {
  const json::Value doc = json::Parse("{\"a\":1,\"b\":2,\"a\":3,\"\\u0063\":4,\"D\":5,\"e\\u0000\":6}");
  EXPECT_EQ(json::Integer(json::Get(doc, "a")), 3);
  EXPECT_EQ(json::Integer(json::Get(doc, "c")), 4);
  EXPECT_EQ(json::Find(doc, "d"), nullptr);
  EXPECT_NE(json::Find(doc, "D"), nullptr);
  EXPECT_EQ(json::Find(doc, "e"), nullptr);
  EXPECT_EQ(json::Integer(json::Get(doc, std::string_view("e\0", 2))), 6);

  test::ExpectFailure([&] { json::Get(doc, "d"); }, Kind::MissingKey, kMissingKey);

  struct Case {
    const char* text;
    const wchar_t* found;
  } const kNotObjects[] = {{"[1]", L"Array"}, {"\"a\"", L"String"}, {"null", L"Null"}, {"7", L"Number"}};
  for (const Case& c : kNotObjects) {
    SCOPED_TRACE(c.text);
    const json::Value value = json::Parse(c.text);
    const std::wstring message = WrongType(L"Object", c.found);
    test::ExpectFailure([&] { json::Get(value, "a"); }, Kind::WrongType, message.c_str());
    test::ExpectFailure([&] { json::Find(value, "a"); }, Kind::WrongType, message.c_str());
  }
}

TEST(JsonRead, ReadsStringsWithEscapesAndNullAsAbsent) {
  EXPECT_EQ(json::String(json::Parse("\"x\"")), L"x");
  EXPECT_EQ(json::String(json::Parse("\"\\u00e9\\n\\\"\\/\"")), L"\u00E9\n\"/");
  EXPECT_EQ(json::String(json::Parse("\"\xE4\xB8\xAD\"")), L"\u4E2D");
  EXPECT_EQ(json::String(json::Parse("\"\"")), L"");
  EXPECT_EQ(json::String(json::Parse("\"a\\u0000b\"")), std::wstring(L"a\0b", 3));
  EXPECT_EQ(json::String(json::Parse("\"\\ud83c\\udfae\"")), L"\U0001F3AE");  // a pair of escapes: one character
  EXPECT_EQ(json::String(json::Parse("null")), std::nullopt);
  struct Case {
    const char* text;
    const wchar_t* found;
  } const kCases[] = {{"1", L"Number"}, {"true", L"True"}, {"false", L"False"}, {"[]", L"Array"}, {"{}", L"Object"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    test::ExpectFailure([&] { json::String(json::Parse(c.text)); }, Kind::WrongType,
                        WrongType(L"String", c.found).c_str());
  }
}

TEST(JsonRead, ReadsIntegersWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::int64_t value;
    Kind kind;  // None: read
  } const kCases[] = {
      {"0", 0, Kind::None},
      {"-0", 0, Kind::None},
      {"536870912", 536870912, Kind::None},
      {"-1", -1, Kind::None},
      {"9223372036854775807", INT64_MAX, Kind::None},
      {"-9223372036854775808", INT64_MIN, Kind::None},
      {"9223372036854775808", 0, Kind::FormatError},
      {"-9223372036854775809", 0, Kind::FormatError},
      {"18446744073709551616", 0, Kind::FormatError},
      {"1.0", 0, Kind::FormatError},
      {"1e3", 0, Kind::FormatError},
      {"1E0", 0, Kind::FormatError},
      {"-2.5", 0, Kind::FormatError},
      {"\"1\"", 0, Kind::WrongType},
      {"null", 0, Kind::WrongType},
      {"true", 0, Kind::WrongType},
      {"[1]", 0, Kind::WrongType},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const json::Value value = json::Parse(c.text);
    if (c.kind == Kind::None) {
      EXPECT_EQ(json::Integer(value), c.value);
    } else {
      test::ExpectFailure([&] { json::Integer(value); }, c.kind, c.kind == Kind::FormatError ? kNotInteger : nullptr);
    }
  }
  test::ExpectFailure([] { json::Integer(json::Parse("\"1\"")); }, Kind::WrongType,
                      WrongType(L"Number", L"String").c_str());
}

// Well-formed numbers beyond the range of a double are JSON all the same: the document is read, and
// such a number is a number that no 64-bit integer can hold.
TEST(JsonRead, TakesNumbersBeyondTheRangeOfADouble) {
  const std::string digits400 = "1" + std::string(399, '0');
  struct Case {
    const char* what;
    std::string number;
  } const kCases[] = {
      {"huge exponent", "1e400"},
      {"huge negative", "-1e400"},
      {"exponent with its sign", "1E+999"},
      {"fraction and huge exponent", "1.5e400"},
      {"just beyond the largest double", "1.8e308"},
      {"tiny exponent", "1e-400"},
      {"400 digits", digits400},
      {"400 digits, negative", "-" + digits400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const json::Value doc = json::Parse("{\"n\":" + c.number + ",\"s\":\"" + c.number + "\",\"k\":7}");
    test::ExpectFailure([&] { json::Integer(json::Get(doc, "n")); }, Kind::FormatError, kNotInteger);
    test::ExpectFailure([&] { json::String(json::Get(doc, "n")); }, Kind::WrongType,
                        WrongType(L"String", L"Number").c_str());
    EXPECT_EQ(json::String(json::Get(doc, "s")), Utf8ToWide(c.number));
    EXPECT_EQ(json::Integer(json::Get(doc, "k")), 7);
  }
  for (const char* malformed : {"[1e400.5]", "[01e400]", "[1e400e1]", "[1e400x]", "[-e400]", "[1e]"}) {
    SCOPED_TRACE(malformed);
    test::ExpectFailure([&] { json::Parse(malformed); }, Kind::JsonError, nullptr);
  }
}

// A malformed document's message quotes a short excerpt of the document's own text, ending at the fault,
// however long the faulty token is: a whole file of megabytes would otherwise fill the box.
TEST(JsonParse, QuotesAShortExcerptOfTheDocumentAtTheFault) {
  const std::string huge(10'000'000, 'a');
  const auto times = [](const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  struct Case {
    const char* what;
    std::string document;
    std::string excerpt;   // as quoted after "last read: "
    std::string position;  // line and column of the fault
  } const kCases[] = {
      {"a huge string with a bad escape", "{\"version\":\"" + huge + "\\q\"}", "..." + std::string(30, 'a') + "\\q",
       "line 1, column 10000014"},
      {"a long string cut short", "{\"version\":\"" + std::string(60'000, 'a'), "..." + std::string(32, 'a'),
       "line 1, column 60013"},
      {"a long number with a bad exponent", "[-" + std::string(5000, '1') + "e]", "..." + std::string(30, '1') + "e]",
       "line 1, column 5004"},
      {"a long run of literals", "[" + times("true,", 12000) + "trux]", "...ue,true,true,true,true,true,trux",
       "line 1, column 60005"},
      {"a number beyond a double, then a letter", "[1e400x]", "1e400x", "line 1, column 7"},
      {"a number beyond a double, then a second exponent", "[1e400e1]", "1e400e", "line 1, column 7"},
      {"a short token", "[tru]", "[tru]", "line 1, column 5"},
      {"a control character at the fault", "[\"" + std::string(100, 'a') + "\t\"]",
       "..." + std::string(24, 'a') + "<U+0009>", "line 1, column 103"},
      {"a second line", "[1,\n\"a\\x\"]", "\"a\\x", "line 2, column 4"},
      {"two-byte characters, cut between two", "[\"" + times("\xC3\xA9", 100) + "\\q\"]",
       "..." + times("\xC3\xA9", 15) + "\\q", "line 1, column 204"},
      {"two-byte characters, cut inside one", "[\"" + times("\xC3\xA9", 100) + "a\\q\"]",
       "..." + times("\xC3\xA9", 14) + "a\\q", "line 1, column 205"},
      {"three-byte characters, cut inside one", "[\"" + times("\xE4\xB8\xAD", 100) + "a\\q\"]",
       "..." + times("\xE4\xB8\xAD", 9) + "a\\q", "line 1, column 305"},
      {"four-byte characters, cut inside one", "[\"" + times("\xF0\x9F\x8E\xAE", 100) + "a\\q\"]",
       "..." + times("\xF0\x9F\x8E\xAE", 7) + "a\\q", "line 1, column 405"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::optional<Failure> failure = test::FailureOf([&] { json::Parse(c.document); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::JsonError);
    const std::wstring& message = failure->message();
    EXPECT_LT(message.size(), 200u) << WideToUtf8(message.substr(0, 300));
    EXPECT_NE(message.find(Utf8ToWide("last read: '" + c.excerpt + "'")), std::wstring::npos) << failure->what();
    EXPECT_NE(message.find(Utf8ToWide(c.position)), std::wstring::npos) << failure->what();
    EXPECT_EQ(message.find(L'\uFFFD'), std::wstring::npos) << failure->what();
  }
}

TEST(JsonRead, ReadsArraysAndRefusesIndexesOutOfRange) {
  const json::Value doc = json::Parse("[\"a\",2,[3]]");
  const json::Value::array_t& items = json::Array(doc);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::String(json::At(items, 0)), L"a");
  EXPECT_EQ(json::Array(json::At(items, 2)).size(), 1u);
  test::ExpectFailure([&] { json::At(items, 3); }, Kind::None, L"Index was outside the bounds of the array.");

  struct Case {
    const char* text;
    const wchar_t* found;
  } const kCases[] = {{"null", L"Null"}, {"{}", L"Object"}, {"\"[]\"", L"String"}, {"0", L"Number"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    test::ExpectFailure([&] { json::Array(json::Parse(c.text)); }, Kind::WrongType,
                        WrongType(L"Array", c.found).c_str());
  }
}

}  // namespace
}  // namespace quorvel
