#include "core/Base64.h"

#include <gtest/gtest.h>

#include "FailureOf.h"

namespace quorvel {
namespace {

constexpr wchar_t kNotBase64[] =
    L"The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
    L"characters, or an illegal character among the padding characters.";

TEST(Base64, DecodesPaddedTextSkippingWhiteSpace) {
  struct Case {
    std::string text, bytes;
  } const kCases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAAA", std::string(3, '\0')},
      {"Zm9v\nYmFy", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {" Z m 9 v\tYg = = ", "foob"},
      {"\n\n", ""},
      {"Zh==", "f"},  // unused low bits are not checked
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::Decode(c.text), c.bytes);
  }
}

TEST(Base64, RefusesAnythingElseAsFormatError) {
  const std::string kTexts[] = {
      "Zg",     // no padding
      "Zm8",    // no padding
      "Zg=",    // padding short
      "Zm9vY",  // length not a multiple of four
      "Z===",   // more than two padding characters
      "====",
      "Zg==Zg==",  // padding before the end
      "Z=g=",       "=Zg=",
      "Zm9v-_8=",    // the URL-safe alphabet
      "Zm9v\vYmFy",  // vertical tab is not skipped
      "Zm9v\fYmFy",  // nor is form feed
      "Zm9v.YmF",   "Zm9v\xC3\xA9", std::string("Zm9v\0YmF", 8),
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    test::ExpectFailure([&] { base64::Decode(text); }, Kind::FormatError, kNotBase64);
  }
}

TEST(Base64, EncodesWhatItDecodesForEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const std::string text = base64::Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64::Decode(text), bytes);
    bytes.push_back(static_cast<char>(i * 37 + 11));
  }
}

}  // namespace
}  // namespace quorvel
