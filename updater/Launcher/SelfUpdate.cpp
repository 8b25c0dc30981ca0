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

// The copy is made complete and flushed under a temporary name beside `to` first, so that a launcher
// stopped at any moment leaves whole files only; a leftover copy is deleted first.
void CopyComplete(const std::wstring& from, const std::wstring& temporary) {
  if (!os::IsFile(from)) os::FailMissingFile(from);
  if (os::TryAttributes(temporary)) os::RemoveFile(temporary, os::FileOwner::Launcher);
  try {
    os::CopyToNewFile(from, temporary);
  } catch (...) {
    os::TryRemoveFile(temporary, os::FileOwner::Launcher);
    throw;
  }
}

// Never replaces: what stands at `to` is kept and the rename fails, with the message of a copy that
// found its target taken.
void Publish(const std::wstring& temporary, const std::wstring& to) {
  if (os::IsFolder(to)) Fail(Kind::IoError, L"The target file '" + to + L"' is a directory, not a file.");
  if (os::TryAttributes(to)) Fail(Kind::IoError, L"The file '" + to + L"' already exists.");
  os::MoveFileTo(temporary, to, 0);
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
    const std::wstring copy = launcher_path + L".new";
    CopyComplete(os::Join(version_folder, name), copy);
    const auto drop_copy = [&] { os::TryRemoveFile(copy, os::FileOwner::Launcher); };
    try {
      if (os::IsFile(backup)) os::RemoveFile(backup, os::FileOwner::Launcher);
      // Windows lets a running executable be renamed, though not written or deleted.
      os::MoveFileTo(launcher_path, backup, MOVEFILE_COPY_ALLOWED);
    } catch (...) {
      drop_copy();
      throw;
    }
    try {
      Publish(copy, launcher_path);
    } catch (...) {
      // When the move back fails too, the copy stays beside the backup: both are whole launchers.
      os::MoveFileTo(backup, launcher_path, MOVEFILE_COPY_ALLOWED);
      drop_copy();
      throw;
    }
  }

  const std::wstring beside = os::Join(*LauncherDir, kLauncherName);
  if (second_name && !os::IsFile(beside) && files.Contains(kLauncherName)) {
    const std::wstring copy = beside + L".new";
    CopyComplete(os::Join(version_folder, kLauncherName), copy);
    try {
      Publish(copy, beside);
    } catch (...) {
      os::TryRemoveFile(copy, os::FileOwner::Launcher);
      throw;
    }
  }
}

}  // namespace quorvel
