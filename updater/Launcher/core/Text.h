#pragma once
// Text helpers of the pure core: UTF-8 <-> wide conversion, the locale-independent simple upper-case
// mapping, ordinal comparison ignoring case, hex digests, and the inserts of system messages. Nothing here throws
// except std::bad_alloc. Wide text is UTF-16 on Windows and UTF-32 where wchar_t has 32 bits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::wstring Utf8ToWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

char32_t SimpleUpper(char32_t code_point) noexcept;
// Upper-cases code point by code point; a surrogate pair is mapped as one code point.
std::wstring ToUpperInvariant(std::wstring_view text);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept;
bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) noexcept;
// Only the ASCII letters A to Z and a to z are equal across case.
bool EqualsAsciiIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept;
// Number of UTF-16 code units the text takes (a character outside the BMP counts as two).
std::size_t Utf16Length(std::wstring_view text) noexcept;

// Hash and equality functors for containers keyed by names that compare ignoring case.
struct IgnoreCaseHash {
  std::size_t operator()(std::wstring_view text) const noexcept;
};
struct IgnoreCaseEqual {
  bool operator()(std::wstring_view a, std::wstring_view b) const noexcept { return EqualsIgnoreCase(a, b); }
};

std::string LowerHex(std::span<const std::uint8_t> bytes);
std::string UpperHex(std::span<const std::uint8_t> bytes);
std::wstring Widen(std::string_view ascii);  // ASCII only: for digests and fixed texts

// A system message read with its inserts left in place: "%1" (with or without a "!format!") becomes
// `first`, and "%%", "% ", "%." and "%!" their second character. Nothing when the text has another
// insert ("%2" to "%99"), or "%1" while `first` is empty: no raw insert ever reaches a player.
std::optional<std::wstring> FillInserts(std::wstring_view text, std::wstring_view first);

}  // namespace quorvel
