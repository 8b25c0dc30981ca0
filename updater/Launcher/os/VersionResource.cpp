#include "os/VersionResource.h"

#include <windows.h>

#include <cwchar>
#include <memory>

#include "os/Error.h"
#include "os/Path.h"

namespace quorvel::os {
namespace {

// Errors with which the system says that a readable file carries no version resource.
bool MeansNoResource(DWORD error) {
  switch (error) {
    case ERROR_RESOURCE_DATA_NOT_FOUND:
    case ERROR_RESOURCE_TYPE_NOT_FOUND:
    case ERROR_RESOURCE_NAME_NOT_FOUND:
    case ERROR_RESOURCE_LANG_NOT_FOUND:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT: return true;
    default: return false;
  }
}

std::wstring TableKey(WORD language, WORD code_page) {
  wchar_t key[9];
  std::swprintf(key, 9, L"%04X%04X", language, code_page);
  return key;
}

// The FileVersion value of one string table, empty when the table or the value is absent.
std::wstring ValueOf(const void* block, const std::wstring& table) {
  const std::wstring query = L"\\StringFileInfo\\" + table + L"\\FileVersion";
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block, query.c_str(), &value, &length) || !value || length == 0) return {};
  const auto* text = static_cast<const wchar_t*>(value);
  return std::wstring(text, ::wcsnlen(text, length));
}

}  // namespace

std::optional<std::wstring> FileVersion(const std::wstring& path) {
  const std::wstring extended = Extended(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeExW(FILE_VER_GET_NEUTRAL, extended.c_str(), &ignored);
  if (size == 0) {
    const DWORD error = ::GetLastError();
    if (MeansNoResource(error)) return std::nullopt;
    ThrowWin32(error);
  }
  const auto block = std::make_unique_for_overwrite<std::byte[]>(size);
  if (!::GetFileVersionInfoExW(FILE_VER_GET_NEUTRAL, extended.c_str(), 0, size, block.get())) {
    const DWORD error = ::GetLastError();
    if (MeansNoResource(error)) return std::nullopt;
    ThrowWin32(error);
  }

  std::wstring first = TableKey(0x0409, 0x04E4);
  void* translations = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.get(), L"\\VarFileInfo\\Translation", &translations, &length) && translations &&
      length >= 2 * sizeof(WORD)) {
    const auto* pair = static_cast<const WORD*>(translations);
    first = TableKey(pair[0], pair[1]);
  }
  std::wstring version = ValueOf(block.get(), first);
  for (const wchar_t* fallback : {L"040904B0", L"040904E4", L"04090000"}) {
    if (!version.empty()) break;
    if (first != fallback) version = ValueOf(block.get(), fallback);
  }
  if (version.empty()) return std::nullopt;
  return version;
}

}  // namespace quorvel::os
