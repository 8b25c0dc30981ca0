// Which games run, and starting one. The process snapshot is narrowed by image name first, so only
// processes that carry the game's name are ever opened.
#include <windows.h>
// After windows.h, which they build on.
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FolderChildren.h"
#include "Store.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr wchar_t kGameExe[] = L"OstmereField.exe";
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

using QuerySystemInformation = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

std::wstring Stem(std::wstring_view path) {
  std::wstring name = os::FileName(path);
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

// The image name as the snapshot gives it, without any folder part and without a final ".exe".
std::wstring ImageStem(const UNICODE_STRING& image) {
  std::wstring_view name(image.Buffer ? image.Buffer : L"", image.Length / sizeof(wchar_t));
  const std::size_t slash = name.rfind(L'\\');
  if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  if (name.size() >= 4 && EqualsIgnoreCase(name.substr(name.size() - 4), L".exe")) name.remove_suffix(4);
  return std::wstring(name);
}

// The ids of running processes whose image name is `stem`, in snapshot order. Microsoft documents
// this call for run-time linking only.
std::vector<DWORD> ProcessesNamed(const std::wstring& stem) {
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) os::ThrowLastError();
  std::vector<unsigned char> buffer(256 * 1024);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 64 * 1024));
      continue;
    }
    if (status < 0) {
      wchar_t code[16];
      std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(status));
      Fail(Kind::None, L"The running programs could not be listed (status " + std::wstring(code) + L").");
    }
    break;
  }
  std::vector<DWORD> ids;
  for (std::size_t offset = 0;;) {
    const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
    if (EqualsIgnoreCase(ImageStem(entry->ImageName), stem)) {
      ids.push_back(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)));
    }
    if (entry->NextEntryOffset == 0) break;
    offset += entry->NextEntryOffset;
  }
  return ids;
}

// The full path of the process's main executable; empty when it cannot be read for any reason
// (another user's or an elevated process, one that has ended).
std::wstring MainModulePath(DWORD id) {
  const os::UniqueHandleNull process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return {};
  HMODULE first = nullptr;
  DWORD needed = 0;
  if (!::K32EnumProcessModulesEx(process.get(), &first, sizeof(first), &needed, LIST_MODULES_ALL) || !first) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::K32GetModuleFileNameExW(process.get(), first, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size() - 1) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
  return path;
}

}  // namespace

bool Store::ProcessesAt(const std::wstring& executable) {
  for (const DWORD id : ProcessesNamed(Stem(executable))) {
    if (EqualsIgnoreCase(MainModulePath(id), executable)) return true;
  }
  return false;
}

bool Store::GameRunning() const {
  const std::wstring versions = os::Join(Root, L"versions");
  // A linked "versions" is never listed: no game of the store runs from it, and the path guard of
  // the signed release refuses the launch right after.
  if (!os::IsFolder(versions) || os::IsLink(versions)) return false;
  for (const FolderChild& child : FolderChildren(versions)) {
    if (child.folder && ProcessesAt(os::Join(os::Join(versions, child.name), kGameExe))) return true;
  }
  return false;
}

void Store::Start(const Release& release, const std::wstring& version_folder) {
  const std::wstring program = os::Join(version_folder, kGameExe);
  std::wstring command_line = L"\"" + program + L"\"";
  if (release.Arguments && !release.Arguments->empty()) command_line += L" " + *release.Arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, version_folder.c_str(),
                        &startup, &created)) {
    const DWORD error = ::GetLastError();
    Fail(Kind::None, L"The game could not be started (" + program + L", in the folder " + version_folder + L"): " +
                         os::SystemMessage(error, program));
  }
  // The launcher keeps nothing of the game: both handles close here.
  const os::ProcessHandles handles{os::UniqueHandleNull(created.hProcess), os::UniqueHandleNull(created.hThread),
                                   created.dwProcessId};
}

}  // namespace quorvel
