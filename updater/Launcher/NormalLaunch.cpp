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

constexpr std::wstring_view kMovedAside = L".broken-";

// Where `part` first occurs in `text`, ignoring case; npos when it does not.
std::size_t FindIgnoreCase(std::wstring_view text, std::wstring_view part) {
  return ToUpperInvariant(text).find(ToUpperInvariant(part));
}

bool ContainsIgnoreCase(std::wstring_view text, std::wstring_view part) {
  return FindIgnoreCase(text, part) != std::wstring::npos;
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

// The self-update's backup and temporary copy beside a launcher; one still in use stays. One that is
// or lies below a link is not the launcher's own and stays too: the hand-over's fallback names the
// launcher copy in a version folder, whose "versions" folder is not guarded before this.
void RemoveLauncherLeftover(const std::wstring& path) {
  try {
    if (!os::IsFile(path)) return;
    Store::RejectReparse(path);
    os::RemoveFile(os::FullPath(path), os::FileOwner::Launcher);
  } catch (const Failure& failure) {
    if (!failure.IsAny({Kind::InvalidData, Kind::IoError, Kind::AccessDenied})) throw;
  }
}

// The children of `folder` of one kind (folders or files) whose names `matches`. Links are not the
// launcher's own: they are never listed into, moved or removed.
template <typename Matches>
std::vector<std::wstring> Leftovers(const std::wstring& folder, bool folders, Matches&& matches) {
  std::vector<std::wstring> found;
  for (const FolderChild& child : FolderChildren(folder)) {
    if (child.folder == folders && !child.link && matches(child.name)) found.push_back(child.name);
  }
  return found;
}

template <typename Matches>
void RemoveLeftovers(const std::wstring& folder, bool folders, Matches&& matches) {
  for (const std::wstring& name : Leftovers(folder, folders, matches)) {
    const std::wstring path = os::Join(folder, name);
    RemoveLeftover(
        [&] { folders ? os::DeleteTree(path) : os::RemoveFile(os::FullPath(path), os::FileOwner::Launcher); });
  }
}

// A folder that a repair moved aside goes back to its version's name when that name is free: the
// repair was stopped before it put the reinstalled folder there. Otherwise it is deleted.
void RestoreOrRemoveMovedAside(const std::wstring& versions) {
  const auto moved_aside = [](const std::wstring& name) { return ContainsIgnoreCase(name, kMovedAside); };
  for (const std::wstring& name : Leftovers(versions, true, moved_aside)) {
    const std::wstring path = os::Join(versions, name);
    const std::wstring version = name.substr(0, FindIgnoreCase(name, kMovedAside));
    const std::wstring original = os::Join(versions, version);
    RemoveLeftover([&] {
      if (!version.empty() && !os::TryAttributes(original)) {
        os::MoveFolder(path, original);
      } else {
        os::DeleteTree(path);
      }
    });
  }
}

}  // namespace

void Store::Cleanup(const std::wstring& launcher_path) const {
  RemoveLauncherLeftover(launcher_path + L".old");
  RemoveLauncherLeftover(launcher_path + L".new");
  if (LauncherDir) {
    const std::wstring second_copy = os::Join(*LauncherDir, L"Quorvel.exe.new");
    if (!EqualsIgnoreCase(second_copy, launcher_path + L".new")) RemoveLauncherLeftover(second_copy);
  }
  if (!os::IsFolder(Root)) return;
  RemoveLeftovers(Root, true, [](const std::wstring& name) { return StartsWithIgnoreCase(name, L"staging-"); });
  // A linked folder is skipped, not refused: the later steps apply the path guard where it matters.
  const std::wstring versions = os::Join(Root, L"versions");
  if (os::IsFolder(versions) && !os::IsLink(versions)) RestoreOrRemoveMovedAside(versions);
  const std::wstring cache = os::Join(Root, L"cache");
  if (os::IsFolder(cache) && !os::IsLink(cache)) {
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
