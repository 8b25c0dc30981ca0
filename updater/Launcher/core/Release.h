#pragma once
// One verified release and the static rules around it. The pure rules (names, versions) live in the
// core; verification, hashing, the folder check and extraction are defined in the launcher library.
// Every operation throws Failure on refusal; a made Release never changes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace quorvel {

struct FileEntry {
  std::wstring Sha256;  // 64 lower-case hex digits
  std::int64_t Bytes = 0;

  bool operator==(const FileEntry&) const = default;
  std::wstring ToString() const;
};

// The signed file list: entries in signed order, looked up by name ignoring case.
class FileList {
 public:
  using Item = std::pair<std::wstring, FileEntry>;

  // False (and nothing added) when a name equal ignoring case is already present.
  bool Add(std::wstring name, FileEntry entry);
  const FileEntry* Find(std::wstring_view name) const;
  bool Contains(std::wstring_view name) const { return Find(name) != nullptr; }

  const std::vector<Item>& Items() const noexcept { return items_; }
  std::size_t size() const noexcept { return items_.size(); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  std::vector<Item> items_;
  std::unordered_map<std::wstring, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> index_;
};

struct Version {
  std::array<std::int32_t, 4> parts{};
  auto operator<=>(const Version&) const = default;
};

class Release {
 public:
  std::string Raw;  // the document's bytes exactly as received
  std::wstring Version;
  std::wstring Sha256;
  std::wstring Url;
  std::optional<std::wstring> Arguments;
  std::optional<FileList> Files;
  std::int64_t Bytes = 0;

  static Release Parse(std::string_view document);
  static Release Read(const std::wstring& path);
  static std::optional<quorvel::Version> ParseVersion(std::wstring_view text) noexcept;

  static bool SafeName(std::wstring_view name) noexcept;
  static bool SafeSegment(std::wstring_view segment) noexcept;
  static bool ReservedName(std::wstring_view segment) noexcept;

  static std::wstring HashFile(const std::wstring& path);
  std::vector<std::wstring> Check(const std::wstring& folder) const;
  void VerifyPackage(const std::wstring& path) const;

  static void Extract(const std::wstring& package, const std::wstring& destination);
};

}  // namespace quorvel
