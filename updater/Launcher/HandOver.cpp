#include <windows.h>

#include <psapi.h>

#include <string_view>

#include "ApplyArgs.h"
#include "CachedPackages.h"
#include "FolderChildren.h"
#include "Program.h"
#include "Store.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Folders.h"
#include "os/Handle.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr std::size_t kMaxManifestBytes = 65536;
constexpr DWORD kGameExitWaitMs = 30000;
constexpr std::wstring_view kGameExecutable = L"OstmereField.exe";

// The failures that the hand-over shows in its own box before the current version starts instead.
bool HandOverTakes(const Failure& failure) noexcept {
  return failure.IsAny({Kind::IoError, Kind::InvalidData, Kind::CryptoError, Kind::JsonError, Kind::AccessDenied,
                        Kind::MissingKey, Kind::FormatError});
}

// A refused look at another process is a platform failure without kind, whatever the code.
[[noreturn]] void ThrowProcessFailure(DWORD error) {
  Fail(Kind::None, os::SystemMessage(error));
}

bool HasEnded(HANDLE process) noexcept {
  return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

std::string ReadManifest(const std::wstring& path) {
  const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ);
  // One byte more than allowed tells a file at the limit from a longer one without reading it all.
  std::string bytes(kMaxManifestBytes + 1, '\0');
  bytes.resize(os::ReadSome(file.get(), bytes.data(), bytes.size()));
  if (bytes.size() > kMaxManifestBytes) Fail(Kind::InvalidData, L"Update manifest is too large.");
  return bytes;
}

void WaitForGame(std::int32_t process_id) {
  const os::UniqueHandleNull process(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, static_cast<DWORD>(process_id)));
  if (!process) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_PARAMETER) Fail(Kind::InvalidArgument, L"No process is running with that id.");
    ThrowProcessFailure(error);
  }
  // A process that has just ended can still be opened; its modules are then out of reach.
  if (HasEnded(process.get())) Fail(Kind::InvalidState, L"The process has ended.");
  HMODULE main_module = nullptr;
  DWORD needed = 0;
  if (!::K32EnumProcessModulesEx(process.get(), &main_module, sizeof(main_module), &needed, LIST_MODULES_ALL)) {
    const DWORD error = ::GetLastError();
    if (HasEnded(process.get())) Fail(Kind::InvalidState, L"The process has ended.");
    ThrowProcessFailure(error);
  }
  if (needed == 0 || !main_module) return;
  std::wstring path(32768, L'\0');
  const DWORD length =
      ::K32GetModuleFileNameExW(process.get(), main_module, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0) {
    const DWORD error = ::GetLastError();
    if (HasEnded(process.get())) Fail(Kind::InvalidState, L"The process has ended.");
    ThrowProcessFailure(error);
  }
  path.resize(length);
  // Only the game is waited for: an id that now belongs to another program never delays the hand-over.
  if (!EqualsAsciiIgnoreCase(os::FileName(path), kGameExecutable)) return;
  const DWORD waited = ::WaitForSingleObject(process.get(), kGameExitWaitMs);
  if (waited == WAIT_OBJECT_0) return;
  if (waited == WAIT_TIMEOUT) Fail(Kind::IoError, L"The game did not close. Close it and start Quorvel again.");
  os::ThrowLastError();
}

}  // namespace

void Store::WaitForExit(std::int32_t process_id) {
  try {
    WaitForGame(process_id);
  } catch (const Failure& failure) {
    if (failure.IsAny({Kind::InvalidArgument, Kind::InvalidState})) return;
    throw;
  }
}

void Store::Prune(const std::wstring& keep, const std::optional<std::wstring>& previous) const {
  const std::wstring versions = os::Join(Root, L"versions");
  // What a link leads to is not the store's; Wine would even delete or move the target for the link.
  if (os::IsLink(versions)) return;
  for (const FolderChild& child : FolderChildren(versions)) {
    if (!child.folder || child.link || child.name == keep || (previous && child.name == *previous)) continue;
    const std::wstring folder = os::Join(versions, child.name);
    try {
      if (ProcessesAt(os::Join(folder, kGameExecutable))) continue;
      os::DeleteTree(folder);
    } catch (const Failure& failure) {
      // A folder still in use stays, possibly in part; the others are pruned all the same.
      if (!failure.IsAny({Kind::IoError, Kind::AccessDenied})) throw;
    }
  }
}

void Store::Apply(const ApplyArgs& args) const {
  // The hand-over moves the package and deletes the manifest: neither may be one of the store's own files.
  for (const std::wstring* file : {&args.Package, &args.Manifest}) {
    if (os::IsInside(Root, *file)) Fail(Kind::InvalidData, L"Update files must not be inside the game folder.");
  }
  WaitForExit(args.WaitPid);
  std::optional<std::wstring> started;
  {
    const StoreLock lock = Lock();
    try {
      const Release release = Release::Parse(ReadManifest(args.Manifest));
      if (!release.Files) Fail(Kind::InvalidData, L"Update is missing its signed file list.");

      const std::optional<std::wstring> current = CurrentVersion();
      if (current) {
        const std::optional<Version> next = Release::ParseVersion(release.Version);
        const std::optional<Version> installed = Release::ParseVersion(*current);
        if (!next || !installed || !(*next > *installed))
          Fail(Kind::InvalidData, L"The downloaded update is not newer than the installed game.");
      }

      release.VerifyPackage(args.Package);
      const std::wstring version_folder = Install(release, args.Package);

      const std::wstring cache = Cache();
      RejectReparse(cache);
      os::CreateFolders(cache);
      SweepCachedPackages(cache);
      // No replacing; another drive means a copy and the deletion of the source.
      os::MoveFileTo(args.Package, os::Join(cache, release.Sha256 + L".zip"), MOVEFILE_COPY_ALLOWED);
      os::RemoveFile(args.Manifest, os::FileOwner::Other);

      SetCurrent(release.Version);
      Prune(release.Version, current);

      started = version_folder;
      Start(release, version_folder);
    } catch (const Failure& failure) {
      if (!HandOverTakes(failure)) throw;
      Program::ShowError(L"The update could not be installed:\n\n" + failure.message() +
                         L"\n\nYour current version will start instead.");
    }
  }
  if (started) return;

  // The lock is released: the normal launch takes it anew, from the current version's launcher copy.
  std::wstring launcher = os::Join(Root, L"versions");
  if (const std::optional<std::wstring> version = CurrentVersion()) launcher = os::Join(launcher, *version);
  Play(os::Join(launcher, L"Quorvel.exe"));
}

}  // namespace quorvel
