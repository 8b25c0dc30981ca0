#pragma once
// The items directly in one folder, hidden and system ones included, in the order of the listing.
// Throws Failure with the kind of the system's error (AccessDenied for a folder that may not be read).
#include <string>
#include <vector>

namespace quorvel {

struct FolderChild {
  std::wstring name;
  bool folder = false;
  bool link = false;  // a reparse point: never listed, entered, moved or removed by the launcher
};

std::vector<FolderChild> FolderChildren(const std::wstring& folder);

}  // namespace quorvel
