#include "core/Release.h"

#include <limits>

namespace quorvel {

std::optional<quorvel::Version> Release::ParseVersion(std::wstring_view text) noexcept {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  quorvel::Version version;
  std::size_t at = 0;
  for (std::size_t part = 0; part < version.parts.size(); ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    std::int64_t value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
      value = value * 10 + (text[at] - L'0');
      if (value > kMax) return std::nullopt;
      ++at;
    }
    if (at == start || (text[start] == L'0' && at - start > 1)) return std::nullopt;
    version.parts[part] = static_cast<std::int32_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return version;
}

}  // namespace quorvel
