#include "core/Text.h"

#include <algorithm>

namespace quorvel {
namespace {

struct CaseRow {
  char32_t first;
  char32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

constexpr CaseRow kCaseRows[] = {
#include "core/CaseTable.inc"
};

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWide16 = sizeof(wchar_t) == 2;

// Reads one code point at `i` and advances it; unpaired surrogates read as themselves.
char32_t NextCodePoint(std::wstring_view text, std::size_t& i) noexcept {
  char32_t c = static_cast<char32_t>(text[i++]);
  if constexpr (kWide16) {
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
      char32_t low = static_cast<char32_t>(text[i]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++i;
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
    }
  }
  return c;
}

void AppendCodePoint(std::wstring& out, char32_t c) {
  if constexpr (kWide16) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(c));
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      AppendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      if (j >= n || s[j] < (k == 1 ? lo : 0x80) || s[j] > (k == 1 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    AppendCodePoint(out, ok ? cp : kReplacement);
    i = j;  // a broken sequence is replaced once and reading resumes at the offending byte
  }
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size();) {
    char32_t c = NextCodePoint(wide, i);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

char32_t SimpleUpper(char32_t c) noexcept {
  if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - 32 : c;
  auto it = std::upper_bound(std::begin(kCaseRows), std::end(kCaseRows), c,
                             [](char32_t v, const CaseRow& row) { return v < row.first; });
  if (it == std::begin(kCaseRows)) return c;
  const CaseRow& row = *(it - 1);
  if (c > row.last || (c - row.first) % row.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + row.delta);
}

std::wstring ToUpperInvariant(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendCodePoint(out, SimpleUpper(NextCodePoint(text, i)));
  return out;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (SimpleUpper(NextCodePoint(a, i)) != SimpleUpper(NextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) noexcept {
  std::size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= text.size()) return false;
    if (SimpleUpper(NextCodePoint(text, i)) != SimpleUpper(NextCodePoint(prefix, j))) return false;
  }
  return true;
}

bool EqualsAsciiIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept {
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::size_t Utf16Length(std::wstring_view text) noexcept {
  if constexpr (kWide16) {
    return text.size();
  } else {
    std::size_t n = 0;
    for (wchar_t c : text) n += static_cast<std::uint32_t>(c) >> 16 ? 2 : 1;
    return n;
  }
}

std::size_t IgnoreCaseHash::operator()(std::wstring_view text) const noexcept {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < text.size();) {
    h ^= SimpleUpper(NextCodePoint(text, i));
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

namespace {
std::string Hex(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}
}  // namespace

std::string LowerHex(std::span<const std::uint8_t> bytes) { return Hex(bytes, "0123456789abcdef"); }
std::string UpperHex(std::span<const std::uint8_t> bytes) { return Hex(bytes, "0123456789ABCDEF"); }

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::optional<std::wstring> FillInserts(std::wstring_view text, std::wstring_view first) {
  const auto is_digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (!is_digit(text[i + 1])) {
      out.push_back(text[++i]);
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (text.substr(i + 1, end - i - 1) != L"1" || first.empty()) return std::nullopt;
    if (end < text.size() && text[end] == L'!') {
      const std::size_t close = text.find(L'!', end + 1);
      if (close == std::wstring_view::npos) return std::nullopt;
      end = close + 1;
    }
    out += first;
    i = end - 1;
  }
  return out;
}

}  // namespace quorvel
