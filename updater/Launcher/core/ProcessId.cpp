#include "core/ProcessId.h"

namespace quorvel {
namespace {
bool IsBlank(wchar_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
}  // namespace

std::optional<std::int32_t> ParseProcessId(std::wstring_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  const std::size_t digits_start = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > 2147483648LL) value = 2147483648LL + 1;  // stays out of range without overflowing
  }
  if (i == digits_start) return std::nullopt;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < 1 || value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace quorvel
