#include "FolderChildren.h"

#include <windows.h>

#include "os/Error.h"
#include "os/Handle.h"
#include "os/Path.h"

namespace quorvel {

std::vector<FolderChild> FolderChildren(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const os::UniqueFind list(::FindFirstFileExW(os::Extended(os::Join(os::FullPath(folder), L"*")).c_str(),
                                               FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!list) os::ThrowLastError();
  std::vector<FolderChild> children;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    children.push_back({std::wstring(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (::FindNextFileW(list.get(), &found));
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) os::ThrowWin32(error);
  return children;
}

}  // namespace quorvel
