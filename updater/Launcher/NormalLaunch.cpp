// The launch without arguments: clean up, verify the current version again, offer a repair, bring
// the top-level launcher up to date and start the game, all under the store lock.
#include <windows.h>

#include <string>
#include <vector>

#include "FolderChildren.h"
#include "Program.h"
#include "Store.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Folders.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr std::size_t kListedProblems = 6;

bool ContainsIgnoreCase(std::wstring_view text, std::wstring_view part) {
  return ToUpperInvariant(text).find(ToUpperInvariant(part)) != std::wstring::npos;
}

std::wstring RepairQuestion(const std::vector<std::wstring>& problems) {
  std::wstring text = L"Some Quorvel files were changed, added or are missing:\n\n";
  for (std::size_t i = 0; i < problems.size() && i < kListedProblems; ++i) {
    if (i > 0) text += L"\n";
    text += problems[i];
  }
  if (problems.size() > kListedProblems) {
    text += L"\n... and " + std::to_wstring(problems.size() - kListedProblems) + L" more";
  }
  return text + L"\n\nRestore the official files now? Modified game files cannot connect to the server.";
}

// A leftover that is in use stays for the next launch; any other refusal ends the launch.
template <typename Removal>
void RemoveLeftover(Removal&& removal) {
  try {
    removal();
  } catch (const Failure& failure) {
    if (!failure.Is(Kind::IoError)) throw;
  }
}

void RemoveFile(const std::wstring& path) {
  if (!::DeleteFileW(os::Extended(os::FullPath(path)).c_str())) os::ThrowLastError();
}

// Removes the children of `folder` of one kind (folders or files) whose names `matches`.
template <typename Matches>
void RemoveLeftovers(const std::wstring& folder, bool folders, Matches&& matches) {
  for (const FolderChild& child : FolderChildren(folder)) {
    if (child.folder != folders || !matches(child.name)) continue;
    const std::wstring path = os::Join(folder, child.name);
    RemoveLeftover([&] { folders ? os::DeleteTree(path) : RemoveFile(path); });
  }
}

}  // namespace

void Store::Cleanup(const std::wstring& launcher_path) const {
  const std::wstring old_launcher = launcher_path + L".old";
  try {
    if (os::IsFile(old_launcher)) RemoveFile(old_launcher);
  } catch (const Failure& failure) {
    if (!failure.IsAny({Kind::IoError, Kind::AccessDenied})) throw;
  }
  if (!os::IsFolder(Root)) return;
  RemoveLeftovers(Root, true, [](const std::wstring& name) { return StartsWithIgnoreCase(name, L"staging-"); });
  const std::wstring versions = os::Join(Root, L"versions");
  if (os::IsFolder(versions)) {
    RemoveLeftovers(versions, true, [](const std::wstring& name) { return ContainsIgnoreCase(name, L".broken-"); });
  }
  const std::wstring cache = os::Join(Root, L"cache");
  if (os::IsFolder(cache)) {
    RemoveLeftovers(cache, false, [](const std::wstring& name) { return StartsWithIgnoreCase(name, L"download-"); });
  }
}

void Store::Play(const std::wstring& launcher_path) const {
  // Released, then closed, however the launch ends.
  const StoreLock lock = Lock();
  Cleanup(launcher_path);
  const std::optional<std::wstring> current = CurrentVersion();
  if (!current) Fail(Kind::InvalidData, L"No installed game version was found.");
  const std::wstring version_folder = os::Join(os::Join(Root, L"versions"), *current);
  if (GameRunning()) {
    Program::ShowError(L"Quorvel is already running.");
    return;
  }
  const Release release = Release::Read(os::Join(version_folder, L"verified-release.json"));
  if (release.Version != *current)
    Fail(Kind::InvalidData, L"Installed version metadata does not match the signed release.");
  const std::vector<std::wstring> problems = release.Check(version_folder);
  if (!problems.empty()) {
    if (!Program::Confirm(RepairQuestion(problems), L"Quorvel - repair")) return;
    Repair(release, version_folder);
  }
  UpdateSelf(launcher_path, release, version_folder);
  Start(release, version_folder);
}

}  // namespace quorvel
