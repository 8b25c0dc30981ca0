#pragma once
// The tests that every entry of an update package passes before any of its data is read: the entry
// count, safe and unique names, plain files and folders only, no device names, and the size budgets.
// Each refusal throws Failure(InvalidData) with the message the user sees.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/Text.h"
#include "core/ZipArchive.h"

namespace quorvel {

class PackageRules {
 public:
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::int64_t kMaxTotalBytes = std::int64_t{1} << 30;
  static constexpr std::int64_t kMaxEntryBytes = std::int64_t{512} << 20;
  static constexpr std::int64_t kRatioFreeBytes = std::int64_t{1} << 20;  // smaller entries may expand freely
  static constexpr std::int64_t kMaxRatio = 500;

  static void CheckCount(std::size_t entries);
  // Runs the tests of one entry in their fixed order; an admitted entry's name and size are counted.
  void Admit(const ZipEntry& entry);

 private:
  std::unordered_set<std::wstring, IgnoreCaseHash, IgnoreCaseEqual> names_;
  std::int64_t total_bytes_ = 0;
};

}  // namespace quorvel
