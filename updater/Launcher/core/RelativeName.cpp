#include "core/Release.h"

namespace quorvel {
namespace {

constexpr std::size_t kMaxNameUnits = 200;

// The characters a Windows file name cannot hold.
bool IsInvalidFileNameCharacter(wchar_t c) noexcept {
  if (c < 0x20) return true;
  switch (c) {
    case L'"':
    case L'<':
    case L'>':
    case L'|':
    case L':':
    case L'*':
    case L'?':
    case L'\\':
    case L'/': return true;
    default: return false;
  }
}

}  // namespace

bool Release::SafeSegment(std::wstring_view segment) noexcept {
  if (segment.empty() || segment == L"." || segment == L"..") return false;
  for (wchar_t c : segment) {
    if (IsInvalidFileNameCharacter(c)) return false;
  }
  return segment.back() != L'.' && segment.back() != L' ';
}

bool Release::SafeName(std::wstring_view name) noexcept {
  const std::size_t units = Utf16Length(name);
  if (units < 1 || units > kMaxNameUnits) return false;
  if (name.find_first_of(L"\\:") != std::wstring_view::npos) return false;
  for (;;) {
    const std::size_t cut = name.find(L'/');
    if (!SafeSegment(name.substr(0, cut))) return false;
    if (cut == std::wstring_view::npos) return true;
    name.remove_prefix(cut + 1);
  }
}

}  // namespace quorvel
