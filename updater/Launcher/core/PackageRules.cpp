#include "core/PackageRules.h"

#include "core/Failure.h"
#include "core/Release.h"

namespace quorvel {
namespace {

constexpr wchar_t kTooManyEntries[] = L"Too many archive entries.";
constexpr wchar_t kUnsafeEntry[] = L"Unsafe archive entry.";
constexpr wchar_t kOverBudget[] = L"Archive exceeds extraction budget.";

constexpr std::uint32_t kUnixTypeMask = 0xF000;
constexpr std::uint32_t kUnixFolder = 0x4000;
constexpr std::uint32_t kUnixFile = 0x8000;
constexpr std::uint32_t kReparsePointBit = 0x400;

}  // namespace

void PackageRules::CheckCount(std::size_t entries) {
  if (entries > kMaxEntries) Fail(Kind::InvalidData, kTooManyEntries);
}

void PackageRules::Admit(const ZipEntry& entry) {
  std::wstring_view trimmed = entry.name;
  while (!trimmed.empty() && trimmed.back() == L'/') trimmed.remove_suffix(1);
  if (!Release::SafeName(trimmed) || !names_.emplace(trimmed).second) Fail(Kind::InvalidData, kUnsafeEntry);

  const std::uint32_t unix_type = (entry.external_attributes >> 16) & kUnixTypeMask;
  if (unix_type != 0 && unix_type != kUnixFolder && unix_type != kUnixFile) Fail(Kind::InvalidData, kUnsafeEntry);
  if (entry.external_attributes & kReparsePointBit) Fail(Kind::InvalidData, kUnsafeEntry);

  for (std::size_t start = 0;;) {
    const std::size_t slash = trimmed.find(L'/', start);
    if (Release::ReservedName(trimmed.substr(start, slash - start))) Fail(Kind::InvalidData, kUnsafeEntry);
    if (slash == std::wstring_view::npos) break;
    start = slash + 1;
  }

  const std::int64_t size = entry.uncompressed_size;
  if (size > kMaxTotalBytes - total_bytes_ || size > kMaxEntryBytes) Fail(Kind::InvalidData, kOverBudget);
  // compressed × 500 < size, without the product: compressed below size / 500 rounded up.
  if (size > kRatioFreeBytes && entry.compressed_size < size / kMaxRatio + (size % kMaxRatio != 0))
    Fail(Kind::InvalidData, kOverBudget);
  total_bytes_ += size;
}

}  // namespace quorvel
