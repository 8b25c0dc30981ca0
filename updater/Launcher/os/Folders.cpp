#include "os/Folders.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "core/Failure.h"
#include "core/Text.h"
#include "os/DiskChange.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Path.h"

namespace quorvel::os {
namespace {

// Wine reports a host symbolic link with the reparse bit and no tag at all; it is a link as well.
bool IsLink(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (IsReparseTagNameSurrogate(data.dwReserved0) || data.dwReserved0 == 0);
}

std::wstring DriveRoot(const std::wstring& full_path) {
  std::wstring root = full_path;
  for (std::wstring parent = Parent(root); !parent.empty() && parent != root; parent = Parent(root)) root = parent;
  return root;
}

class FirstFailure {
 public:
  void Note(const std::wstring& path, DWORD error, Operation operation) {
    if (!failure_) failure_ = DeleteFailure(path, error, operation);
  }
  void ThrowIfAny() const {
    if (failure_) throw *failure_;
  }

 private:
  std::optional<Failure> failure_;
};

// Removes a file, or a link by itself (a folder link through RemoveDirectoryW, which never follows it).
void RemoveItem(const std::wstring& path, DWORD attributes, FirstFailure& first) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    BeforeChange(Change::RemoveFolder, path);
    if (!::RemoveDirectoryW(Extended(path).c_str())) {
      const DWORD error = ::GetLastError();
      if (!IsGone(error)) first.Note(path, error, Operation::FolderMoveOrRemoval);
    }
  } else if (const DWORD error = TryRemoveFile(path, FileOwner::Launcher)) {
    first.Note(path, error, Operation::File);
  }
}

}  // namespace

void MoveFolder(const std::wstring& from, const std::wstring& to) {
  const std::wstring source = FullPath(from);
  const std::wstring target = FullPath(to);
  if (!EqualsIgnoreCase(DriveRoot(source), DriveRoot(target)))
    Fail(Kind::IoError, L"A folder cannot be moved to another drive: " + target);
  const std::wstring extended = Extended(source);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extended.c_str(), GetFileExInfoStandard, &data) && IsGone(::GetLastError()))
    ThrowWin32(ERROR_PATH_NOT_FOUND, Operation::FolderMoveOrRemoval);
  BeforeChange(Change::Move, source);
  if (!::MoveFileExW(extended.c_str(), Extended(target).c_str(), MOVEFILE_COPY_ALLOWED))
    ThrowLastError(Operation::FolderMoveOrRemoval);
}

void DeleteTree(const std::wstring& path) {
  const std::wstring full = FullPath(path);
  WIN32_FIND_DATAW self{};
  {
    UniqueFind find(
        ::FindFirstFileExW(Extended(full).c_str(), FindExInfoBasic, &self, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
      const DWORD error = ::GetLastError();
      ThrowWin32(IsGone(error) ? ERROR_PATH_NOT_FOUND : error, Operation::FolderMoveOrRemoval);
    }
  }
  FirstFailure first;
  if (IsLink(self) || !(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    RemoveItem(full, self.dwFileAttributes, first);
    first.ThrowIfAny();
    return;
  }
  // Depth first, so that the failure raised is the first in the order the delete is defined in: a
  // folder's files and links, then each of its subfolders in the same way, then the folder itself.
  // One listing is open at a time; a folder's subfolders wait on the stack until its listing closes.
  struct Pending {
    std::wstring folder;
    bool listed = false;  // its contents are done; only the folder itself remains
  };
  std::vector<Pending> stack{{full}};
  while (!stack.empty()) {
    if (stack.back().listed) {
      RemoveItem(stack.back().folder, FILE_ATTRIBUTE_DIRECTORY, first);
      stack.pop_back();
      continue;
    }
    stack.back().listed = true;
    const std::wstring folder = stack.back().folder;
    std::vector<std::wstring> subfolders;
    WIN32_FIND_DATAW found{};
    UniqueFind list(::FindFirstFileExW(Extended(Join(folder, L"*")).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!list) {
      const DWORD error = ::GetLastError();
      if (!IsGone(error)) first.Note(folder, error, Operation::File);
      continue;
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = Join(folder, name);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(found)) {
        subfolders.push_back(std::move(child));
      } else {
        RemoveItem(child, found.dwFileAttributes, first);
      }
    } while (::FindNextFileW(list.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) first.Note(folder, error, Operation::File);
    // The first listed subfolder goes on top, so it is done first.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back({std::move(*it)});
  }
  first.ThrowIfAny();
}

}  // namespace quorvel::os
