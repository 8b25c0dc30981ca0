#include <string_view>

#include "core/Release.h"

namespace quorvel {
namespace {

wchar_t AsciiUpper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
}

bool StartsWithAscii(std::wstring_view text, std::wstring_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (AsciiUpper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

}  // namespace

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 in any ASCII case, alone or followed by a dot.
bool Release::ReservedName(std::wstring_view segment) noexcept {
  std::size_t stem = 0;
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
    if (StartsWithAscii(segment, device)) stem = 3;
  }
  for (std::wstring_view device : {L"COM", L"LPT"}) {
    if (StartsWithAscii(segment, device) && segment.size() > 3 && segment[3] >= L'1' && segment[3] <= L'9') stem = 4;
  }
  return stem != 0 && (segment.size() == stem || segment[stem] == L'.');
}

}  // namespace quorvel
