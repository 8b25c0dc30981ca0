#include <gtest/gtest.h>

#include "core/Release.h"
#include "core/Text.h"

namespace quorvel {
namespace {

TEST(ParseVersion, AcceptsFourDecimalGroupsWithoutLeadingZeros) {
  using Parts = std::array<std::int32_t, 4>;
  struct Case {
    std::wstring text;
    std::optional<Parts> parts;
  } const kCases[] = {
      {L"1.0.0.0", Parts{1, 0, 0, 0}},
      {L"0.0.0.0", Parts{0, 0, 0, 0}},
      {L"1.10.200.3000", Parts{1, 10, 200, 3000}},
      {L"2147483647.0.0.0", Parts{2147483647, 0, 0, 0}},
      {L"0.0.0.2147483647", Parts{0, 0, 0, 2147483647}},
      {L"2147483648.0.0.0", std::nullopt},
      {L"0.0.0.99999999999999999999", std::nullopt},
      {L"1.0.0", std::nullopt},
      {L"1.0.0.0.0", std::nullopt},
      {L"01.0.0.0", std::nullopt},
      {L"1.00.0.0", std::nullopt},
      {L"1.0.0.00", std::nullopt},
      {L"+1.0.0.0", std::nullopt},
      {L"-1.0.0.0", std::nullopt},
      {L" 1.0.0.0", std::nullopt},
      {L"1.0.0.0 ", std::nullopt},
      {L"1.0 .0.0", std::nullopt},
      {L"1.0.0.0\n", std::nullopt},
      {L"1..0.0", std::nullopt},
      {L"1.0.0.", std::nullopt},
      {L".1.0.0", std::nullopt},
      {L"1.0.0.0.", std::nullopt},
      {L"1,0,0,0", std::nullopt},
      {L"1.0.0.a", std::nullopt},
      {L"1.0.0.\u0661", std::nullopt},  // an Arabic-Indic digit is no decimal digit here
      {L"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    const std::optional<Version> version = Release::ParseVersion(c.text);
    ASSERT_EQ(version.has_value(), c.parts.has_value());
    if (version) {
      EXPECT_EQ(version->parts, *c.parts);
    }
  }
}

TEST(ParseVersion, OrdersComponentByComponentAsNumbers) {
  // Each text is newer than the one before it.
  const wchar_t* const kAscending[] = {
      L"0.0.0.0",          L"0.0.0.1",
      L"0.0.0.10",         L"0.0.1.0",
      L"0.1.0.0",          L"1.0.0.0",
      L"1.0.0.9",          L"1.2.0.0",
      L"1.9.0.0",          L"1.10.0.0",
      L"2.0.0.0",          L"10.0.0.0",
      L"2147483647.0.0.0", L"2147483647.2147483647.2147483647.2147483647",
  };
  for (std::size_t i = 1; i < std::size(kAscending); ++i) {
    SCOPED_TRACE(WideToUtf8(kAscending[i]));
    const Version older = *Release::ParseVersion(kAscending[i - 1]);
    const Version newer = *Release::ParseVersion(kAscending[i]);
    EXPECT_LT(older, newer);
    EXPECT_GT(newer, older);
    EXPECT_NE(older, newer);
  }
  EXPECT_EQ(*Release::ParseVersion(L"1.2.3.4"), *Release::ParseVersion(L"1.2.3.4"));
}

}  // namespace
}  // namespace quorvel
