#include "core/Text.h"

#include <gtest/gtest.h>

#include "core/Failure.h"
#include "core/ProcessId.h"
#include "core/Sha256.h"

namespace quorvel {
namespace {

// Wide text from code points, in the platform's wide form (UTF-16 on Windows).
std::wstring W(std::u32string_view code_points) {
  std::wstring out;
  for (char32_t c : code_points) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

TEST(Utf8, DecodesAndReplacesInvalidSequences) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  } const kCases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
      {"\xF0\x9F\x8E\xAE", U"\U0001F3AE"},
      {"a\xFF" "b", U"a\uFFFDb"},
      {"\xC3", U"\uFFFD"},                   // cut short at the end
      {"\xE2\x82" "x", U"\uFFFDx"},          // one replacement for the maximal invalid part
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
      {"\xC0\xAF", U"\uFFFD\uFFFD"},          // overlong form
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Utf8ToWide(c.bytes), W(c.expected));
  }
}

TEST(Utf8, RoundTripsEveryPlane) {
  const std::wstring text = W(U"a\u00E9\u4E2D\U0001F3AE\U0010FFFF");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(text).size(), 1u + 2 + 3 + 4 + 4);
}

TEST(CaseMapping, UpperCasesBySimpleMappingOnly) {
  struct Case {
    std::u32string in, out;
  } const kCases[] = {
      {U"game", U"GAME"},
      {U"\u00E9t\u00E9", U"\u00C9T\u00C9"},
      {U"stra\u00DFe", U"STRA\u00DFE"},  // no one-character upper case: stays
      {U"\u0131", U"I"},                 // dotless i
      {U"\u03C3\u03C2", U"\u03A3\u03A3"},
      {U"\U00010428", U"\U00010400"},    // Deseret: a surrogate pair maps as one code point
      {U"C:\\Users\\x", U"C:\\USERS\\X"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ToUpperInvariant(W(c.in)), W(c.out));
}

TEST(CaseMapping, ComparesIgnoringCase) {
  EXPECT_TRUE(EqualsIgnoreCase(L"Data.WIN", L"data.win"));
  EXPECT_TRUE(EqualsIgnoreCase(W(U"\U00010428x"), W(U"\U00010400X")));
  EXPECT_FALSE(EqualsIgnoreCase(L"data.win", L"data.wi"));
  EXPECT_FALSE(EqualsIgnoreCase(L"strasse", W(U"stra\u00DFe")));
  EXPECT_TRUE(StartsWithIgnoreCase(L"C:\\Users\\Me\\AppData\\x", L"c:\\users\\me\\appdata\\"));
  EXPECT_FALSE(StartsWithIgnoreCase(L"C:\\Users", L"C:\\Users\\"));
  EXPECT_EQ(IgnoreCaseHash{}(L"OstmereField.EXE"), IgnoreCaseHash{}(L"ostmerefield.exe"));
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(Utf16Length(W(U"ab")), 2u);
  EXPECT_EQ(Utf16Length(W(U"a\U0001F3AE")), 3u);
}

// System messages read with their inserts left in: a player sees the path, or no such text at all.
TEST(SystemText, FillsTheFirstInsertOrGivesNothing) {
  const std::wstring_view path = L"C:\\Games\\OstmereField.exe";
  struct Case {
    const char* what;
    const wchar_t* text;
    std::wstring_view first;
    std::optional<std::wstring> filled;
  } const kCases[] = {
      {"no insert", L"Access is denied.", path, L"Access is denied."},
      {"no insert, no value", L"Access is denied.", {}, L"Access is denied."},
      {"the first insert", L"Bad EXE format for %1.", path, L"Bad EXE format for C:\\Games\\OstmereField.exe."},
      {"the first insert at the start", L"%1 is not a valid Win32 application.", path,
       L"C:\\Games\\OstmereField.exe is not a valid Win32 application."},
      {"the first insert twice", L"%1 or %1", L"x", L"x or x"},
      {"the first insert with its format", L"Cannot run %1!s!.", L"x", L"Cannot run x."},
      {"a value that looks like an insert", L"Bad EXE format for %1.", L"C:\\100%2\\a.exe",
       L"Bad EXE format for C:\\100%2\\a.exe."},
      {"the first insert, no value", L"Bad EXE format for %1.", {}, std::nullopt},
      {"a second insert", L"The %1 file is linked to %2.", path, std::nullopt},
      {"a two-digit insert", L"Error %10 occurred.", path, std::nullopt},
      {"an insert with a format that never closes", L"Cannot run %1!s.", L"x", std::nullopt},
      {"the escapes", L"100%% done% at %. and %!", {}, L"100% done at . and !"},
      {"a percent sign at the end", L"Done: 100%", {}, L"Done: 100%"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FillInserts(c.text, c.first), c.filled);
  }
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(LowerHex(Sha256::Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(LowerHex(Sha256::Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 streamed;
  streamed.Update(std::string_view("a"));
  streamed.Update(std::string_view("bc"));
  EXPECT_EQ(streamed.FinalHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Failure, IoErrorTakesItsSubKinds) {
  const Failure missing(Kind::FileNotFound, L"x");
  EXPECT_TRUE(missing.Is(Kind::IoError));
  EXPECT_TRUE(Failure(Kind::DirectoryNotFound, L"x").Is(Kind::IoError));
  EXPECT_FALSE(Failure(Kind::IoError, L"x").Is(Kind::FileNotFound));
  EXPECT_FALSE(Failure(Kind::AccessDenied, L"x").Is(Kind::IoError));
  EXPECT_TRUE(missing.IsAny({Kind::InvalidData, Kind::IoError}));
  EXPECT_FALSE(missing.IsAny({Kind::InvalidData, Kind::AccessDenied}));
  EXPECT_STREQ(missing.what(), "x");
}

}  // namespace
}  // namespace quorvel
