#include <windows.h>

#include <string>

#include "Store.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr wchar_t kLauncherName[] = L"Quorvel.exe";
constexpr wchar_t kSecondName[] = L"Ostmere Field.exe";

// A file that is already gone is no error; any other refusal names the path, since the user has to
// find what holds it (typically an older launcher that still runs).
void DeleteIfPresent(const std::wstring& path) {
  if (::DeleteFileW(os::Extended(path).c_str())) return;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  Fail(os::KindOf(error), L"Could not delete '" + path + L"': " + os::SystemMessage(error));
}

// Never replaces: whatever stands at the target is kept and the move fails.
void MoveFileTo(const std::wstring& from, const std::wstring& to) {
  if (!os::IsFile(from)) os::FailMissingFile(from);
  if (!::MoveFileExW(os::Extended(from).c_str(), os::Extended(to).c_str(), MOVEFILE_COPY_ALLOWED))
    os::ThrowLastError();
}

void CopyFileTo(const std::wstring& from, const std::wstring& to) {
  if (!os::IsFile(from)) os::FailMissingFile(from);
  if (::CopyFileExW(os::Extended(from).c_str(), os::Extended(to).c_str(), nullptr, nullptr, nullptr,
                    COPY_FILE_FAIL_IF_EXISTS))
    return;
  const DWORD error = ::GetLastError();
  if (os::IsFolder(to)) Fail(Kind::IoError, L"The target file '" + to + L"' is a directory, not a file.");
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    Fail(Kind::IoError, L"The file '" + to + L"' already exists.");
  os::ThrowWin32(error);
}

}  // namespace

void Store::UpdateSelf(const std::wstring& launcher_path, const Release& release,
                       const std::wstring& version_folder) const {
  // A launcher inside a version folder is a release's own copy and must stay as signed.
  if (!LauncherDir || !release.Files) return;
  const FileList& files = *release.Files;
  const bool second_name = EqualsIgnoreCase(os::FileName(launcher_path), kSecondName);
  const std::wstring name = second_name ? kSecondName : kLauncherName;

  if (const FileEntry* entry = files.Find(name); entry && Release::HashFile(launcher_path) != entry->Sha256) {
    const std::wstring backup = launcher_path + L".old";
    if (os::IsFile(backup)) DeleteIfPresent(backup);
    // Windows lets a running executable be renamed, though not written or deleted.
    MoveFileTo(launcher_path, backup);
    try {
      CopyFileTo(os::Join(version_folder, name), launcher_path);
    } catch (...) {
      MoveFileTo(backup, launcher_path);
      throw;
    }
  }

  const std::wstring beside = os::Join(*LauncherDir, kLauncherName);
  if (second_name && !os::IsFile(beside) && files.Contains(kLauncherName))
    CopyFileTo(os::Join(version_folder, kLauncherName), beside);
}

}  // namespace quorvel
