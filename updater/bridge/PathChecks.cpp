#include "PathChecks.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <memory>

namespace bridge {
namespace {

constexpr int kMaxTextUnits = 32767;
constexpr DWORD kFullPathBufferUnits = 32768;
constexpr std::size_t kDriveRootLength = 3;  // "C:\"

const KNOWNFOLDERID* const kKnownFolders[] = {&FOLDERID_LocalAppData, &FOLDERID_RoamingAppData};

struct TaskMemFree {
  void operator()(wchar_t* text) const noexcept { ::CoTaskMemFree(text); }
};

bool IsDriveAbsolute(const std::wstring& path) {
  return path.size() >= kDriveRootLength && path[1] == L':' && path[2] == L'\\';
}

DWORD Attributes(const std::wstring& path) {
  return ::GetFileAttributesW(for_system_call(path).c_str());
}

}  // namespace

std::wstring utf8_to_wide(const char* text) {
  if (!text) return {};
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  // The count includes the terminator: 1 is the empty text, 0 a malformed one.
  if (units < 2 || units > kMaxTextUnits + 1) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), units) == 0) return {};
  wide.resize(std::wcslen(wide.c_str()));
  return wide;
}

std::wstring normalize_absolute_path(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Relative, drive-relative, UNC and extended-length forms all fail here.
  if (!IsDriveAbsolute(path)) return {};
  // None of these can be written into a quoted command-line argument unchanged.
  if (path.find_first_of(L"\"\r\n") != std::wstring::npos) return {};
  std::wstring full(kFullPathBufferUnits, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), kFullPathBufferUnits, full.data(), nullptr);
  if (length == 0 || length > static_cast<DWORD>(kMaxTextUnits)) return {};
  full.resize(std::wcslen(full.c_str()));
  while (full.size() > kDriveRootLength && full.back() == L'\\') full.pop_back();
  return full;
}

bool is_accepted_input_file(const std::wstring& path) {
  const std::size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return false;
  return is_inside_app_data(path.substr(0, cut)) && path_chain_is_plain(path, false);
}

bool is_inside_app_data(const std::wstring& folder) {
  for (const KNOWNFOLDERID* id : kKnownFolders) {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(*id, 0, nullptr, &raw);
    const std::unique_ptr<wchar_t, TaskMemFree> known(raw);
    if (FAILED(result)) continue;
    // The trailing backslash keeps a sibling that only shares the name's beginning (LocalLow) out.
    const std::wstring base = normalize_absolute_path(known.get()) + L'\\';
    if (folder.size() > base.size() && ::CompareStringOrdinal(folder.data(), static_cast<int>(base.size()), base.data(),
                                                              static_cast<int>(base.size()), TRUE) == CSTR_EQUAL) {
      return path_chain_is_plain(folder, true);
    }
  }
  return false;
}

bool path_chain_is_plain(const std::wstring& path, bool want_folder) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != want_folder) return false;
  std::wstring element = path;
  for (;;) {
    const DWORD element_attributes = Attributes(element);
    if (element_attributes == INVALID_FILE_ATTRIBUTES || (element_attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
    const std::size_t cut = element.rfind(L'\\');
    if (cut == std::wstring::npos) return false;
    if (cut >= kDriveRootLength) {
      element.resize(cut);
    } else if (element.size() > kDriveRootLength) {
      element.resize(kDriveRootLength);
    } else {
      return true;
    }
  }
}

std::wstring for_system_call(const std::wstring& path) {
  return IsDriveAbsolute(path) ? L"\\\\?\\" + path : path;
}

}  // namespace bridge
