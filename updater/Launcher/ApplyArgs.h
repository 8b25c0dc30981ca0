#pragma once
// The validated arguments of an update hand-over; made only by Parse, which throws Failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct ApplyArgs {
  std::wstring Package;
  std::wstring Manifest;
  std::int32_t WaitPid = 0;

  static ApplyArgs Parse(const std::vector<std::wstring>& args);

  bool operator==(const ApplyArgs&) const = default;
  std::wstring ToString() const;
  std::wstring PrintMembers() const;
  std::size_t GetHashCode() const noexcept;
};

}  // namespace quorvel
