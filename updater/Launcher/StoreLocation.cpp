#include <shlobj.h>
#include <windows.h>

#include "Store.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Path.h"

namespace quorvel {
namespace {

bool IsAsciiSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Errors for which a level counts as absent or unreachable, so no listing is tried instead.
bool IsAbsentOrUnreachable(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETWORK_UNREACHABLE:
      return true;
    default:
      return false;
  }
}

// The level's attributes, or nullopt when it does not exist; other failures throw.
std::optional<DWORD> LevelAttributes(const std::wstring& level) {
  const std::wstring extended = os::Extended(level);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  DWORD error = ERROR_SUCCESS;
  if (::GetFileAttributesExW(extended.c_str(), GetFileExInfoStandard, &data)) return data.dwFileAttributes;
  error = ::GetLastError();
  if (!IsAbsentOrUnreachable(error)) {
    WIN32_FIND_DATAW found{};
    os::UniqueFind find(
        ::FindFirstFileExW(extended.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (find) return found.dwFileAttributes;
    error = ::GetLastError();
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
  os::ThrowWin32(error);
}

// Suppresses the system's critical-error dialogs (such as "insert a disk") for this thread.
class CriticalErrorsSuppressed {
 public:
  CriticalErrorsSuppressed() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
  ~CriticalErrorsSuppressed() { ::SetThreadErrorMode(old_, nullptr); }
  CriticalErrorsSuppressed(const CriticalErrorsSuppressed&) = delete;
  CriticalErrorsSuppressed& operator=(const CriticalErrorsSuppressed&) = delete;

 private:
  DWORD old_ = 0;
};

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::wstring result = SUCCEEDED(hr) && path ? std::wstring(path) : std::wstring();
  ::CoTaskMemFree(path);
  return result;
}

}  // namespace

Store Store::Locate(const std::wstring& own_path) {
  const std::wstring launcher_dir = os::Parent(os::FullPath(own_path));
  const std::wstring game = os::Join(launcher_dir, L"game");
  if (os::IsFolder(game)) {
    RejectReparse(game);
    return Store{game, launcher_dir};
  }
  const std::wstring parent = os::Parent(launcher_dir);
  if (!parent.empty() && EqualsAsciiIgnoreCase(os::FileName(parent), L"versions")) {
    const std::wstring root = os::Parent(parent);
    if (!root.empty()) {
      RejectReparse(launcher_dir);
      return Store{root, std::nullopt};
    }
  }
  Fail(Kind::InvalidData,
       L"The game folder is missing next to Quorvel.exe.\n\nIf you opened the downloaded ZIP, extract it first: "
       L"right-click QuorvelClient.zip, choose Extract All, then run Quorvel.exe from the extracted folder.");
}

std::wstring Store::Cache() const { return os::Join(Root, L"cache"); }

void Store::RejectReparse(const std::wstring& path) {
  CriticalErrorsSuppressed suppressed;
  std::wstring level = os::FullPath(path);
  while (!level.empty()) {
    const std::optional<DWORD> attributes = LevelAttributes(level);
    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      Fail(Kind::InvalidData, L"Links are not allowed in game folders: " + level);
    std::wstring parent = os::Parent(level);
    if (parent == level) break;
    level = std::move(parent);
  }
}

std::wstring Store::PrivateFile(const std::wstring& path) {
  const bool drive_path = path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == L':' && IsAsciiSeparator(path[2]);
  const bool rooted_pair =
      path.size() >= 2 && IsAsciiSeparator(path[0]) && (IsAsciiSeparator(path[1]) || path[1] == L'?');
  if (!(drive_path || rooted_pair) || path.starts_with(L"\\\\"))
    Fail(Kind::InvalidData, L"Update files must be local absolute paths.");
  const std::wstring full = os::FullPath(path);
  bool contained = false;
  for (const KNOWNFOLDERID* id : {&FOLDERID_RoamingAppData, &FOLDERID_LocalAppData}) {
    if (os::IsInside(KnownFolder(*id), full)) {
      contained = true;
      break;
    }
  }
  if (!contained || !os::IsFile(full)) Fail(Kind::InvalidData, L"Update files must be inside the game's save folder.");
  RejectReparse(full);
  return full;
}

}  // namespace quorvel
