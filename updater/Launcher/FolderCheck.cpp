#include <windows.h>

#include <deque>
#include <unordered_set>

#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Path.h"
#include "os/VersionResource.h"

namespace quorvel {
namespace {

constexpr wchar_t kGameExecutable[] = L"OstmereField.exe";

struct Folder {
  std::wstring full;
  std::wstring relative;  // '/'-separated, empty for the folder being checked
};

// Fresh attributes of one item; a vanished item fails with the system's kind.
WIN32_FILE_ATTRIBUTE_DATA AttributesOf(const std::wstring& full) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(os::Extended(full).c_str(), GetFileExInfoStandard, &data)) os::ThrowLastError();
  return data;
}

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Breadth-first over the folder in the file system's own listing order. `on_file` receives each
// file; `on_linked_folder` each subfolder that is a link, which is never entered, so the walk ends
// and reaches nothing outside the folder.
template <typename OnFile, typename OnLinkedFolder>
void Walk(const std::wstring& root, OnFile on_file, OnLinkedFolder on_linked_folder) {
  std::deque<Folder> pending{{root, {}}};
  bool top = true;
  while (!pending.empty()) {
    const Folder folder = std::move(pending.front());
    pending.pop_front();
    WIN32_FIND_DATAW found{};
    os::UniqueFind find(::FindFirstFileExW(os::Extended(os::Join(folder.full, L"*")).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;          // nothing to list
      if (error == ERROR_PATH_NOT_FOUND && !top) continue;  // the subfolder went during the walk
      os::ThrowWin32(error);
    }
    top = false;
    do {
      if (IsDotEntry(found.cFileName)) continue;
      const std::wstring name = found.cFileName;
      Folder child{os::Join(folder.full, name), folder.relative.empty() ? name : folder.relative + L'/' + name};
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        on_file(child);
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        on_linked_folder(child);
      } else {
        pending.push_back(std::move(child));
      }
    } while (::FindNextFileW(find.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) os::ThrowWin32(error);
  }
}

}  // namespace

std::vector<std::wstring> Release::Check(const std::wstring& folder) const {
  if (!Files) {
    const std::wstring game = os::Join(folder, kGameExecutable);
    if (!os::IsFile(game)) os::FailMissingFile(game);
    const std::optional<std::wstring> file_version = os::FileVersion(game);
    if (file_version && *file_version == Version) return {};
    return {std::wstring(kGameExecutable) + L" (wrong version)"};
  }

  std::vector<std::wstring> problems;
  std::unordered_set<const FileEntry*> seen;
  Walk(
      folder,
      [&](const Folder& file) {
        if (EqualsIgnoreCase(file.relative, L"verified-release.json")) return;
        const WIN32_FILE_ATTRIBUTE_DATA data = AttributesOf(file.full);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          problems.push_back(file.relative + L" (link)");
          return;
        }
        const FileEntry* entry = Files->Find(file.relative);
        if (!entry) {
          problems.push_back(file.relative + L" (not part of the game)");
          return;
        }
        seen.insert(entry);
        // The size comes first, so a file of the wrong size is never read.
        if (os::SizeOf(data) != entry->Bytes || HashFile(file.full) != entry->Sha256)
          problems.push_back(file.relative + L" (modified)");
      },
      [&](const Folder& linked) { problems.push_back(linked.relative + L" (link)"); });
  for (const auto& [name, entry] : *Files) {
    if (!seen.contains(&entry)) problems.push_back(name + L" (missing)");
  }
  return problems;
}

}  // namespace quorvel
