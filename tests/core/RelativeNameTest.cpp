#include <gtest/gtest.h>

#include "core/Release.h"
#include "core/Text.h"

namespace quorvel {
namespace {

std::wstring Repeat(std::wstring_view piece, std::size_t times) {
  std::wstring out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeName, AcceptsOnlyNamesUsableBelowAVersionFolder) {
  const std::wstring game = L"\U0001F3AE";  // outside the BMP: two UTF-16 code units
  struct Case {
    std::wstring name;
    bool safe;
  } const kCases[] = {
      {L"OstmereField.exe", true},
      {L"a/b/c.txt", true},
      {L"", false},
      {Repeat(L"a", 200), true},
      {Repeat(L"a", 201), false},
      {Repeat(L"ab/", 66) + L"cd", true},  // 200 units with separators
      {Repeat(game, 100), true},
      {Repeat(game, 100) + L"a", false},
      {L"ab" + Repeat(game, 99) + L"c", false},
      {L"a\\b", false},
      {L"C:x", false},
      {L"a:b", false},
      {L"/a", false},
      {L"a/", false},
      {L"a//b", false},
      {L"/", false},
      {L"./a", false},
      {L"a/./b", false},
      {L"a/../b", false},
      {L"..", false},
      {L".", false},
      {L"...", false},
      {L"a.", false},
      {L"a/b.", false},
      {L"a.b/c", true},
      {L"a ", false},
      {L"a /b", false},
      {L".a", true},
      {L".config/x", true},
      {L"a.b", true},
      {L" a", true},
      {L"a*b", false},
      {L"a?", false},
      {L"a\"b", false},
      {L"a<b", false},
      {L"a>b", false},
      {L"dir/a|b", false},
      {L"a\tb", false},
      {L"a\nb", false},
      {std::wstring(L"a\0b", 3), false},
      {L"a\x1F", false},
      {L"a\x7F", true},
      {L"CON", true},
      {L"nul.txt", true},
      {L"COM1/x", true},
      {L"\u00E9t\u00E9/\u4E2D\u6587.txt", true},
      {L"data/" + game, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    EXPECT_EQ(Release::SafeName(c.name), c.safe);
  }
}

}  // namespace
}  // namespace quorvel
