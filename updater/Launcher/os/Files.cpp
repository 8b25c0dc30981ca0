#include "os/Files.h"

#include <algorithm>

#include "core/Failure.h"
#include "os/Error.h"
#include "os/Path.h"

namespace quorvel::os {

std::optional<WIN32_FILE_ATTRIBUTE_DATA> TryAttributes(const std::wstring& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  try {
    if (::GetFileAttributesExW(Extended(path).c_str(), GetFileExInfoStandard, &data)) return data;
  } catch (...) {
  }
  return std::nullopt;
}

bool IsFile(const std::wstring& path) noexcept {
  auto data = TryAttributes(path);
  return data && !(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void FailMissingFile(const std::wstring& path) { Fail(Kind::FileNotFound, L"Could not find file '" + path + L"'."); }

bool IsFolder(const std::wstring& path) noexcept {
  auto data = TryAttributes(path);
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::int64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) noexcept {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

UniqueFile OpenForRead(const std::wstring& path, DWORD share) {
  UniqueFile file(::CreateFileW(Extended(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) ThrowLastError();
  return file;
}

std::int64_t FileSize(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) ThrowLastError();
  return size.QuadPart;
}

std::size_t ReadSome(HANDLE file, void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < size) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file, out + total, want, &got, nullptr)) ThrowLastError();
    if (got == 0) break;
    total += got;
  }
  return total;
}

std::string ReadRest(HANDLE file) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const std::size_t got = ReadSome(file, chunk, sizeof chunk);
    bytes.append(chunk, got);
    if (got < sizeof chunk) return bytes;
  }
}

void WriteAllOf(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, bytes.data(), want, &put, nullptr)) ThrowLastError();
    bytes.remove_prefix(put);
  }
}

void WriteFile(const std::wstring& path, std::string_view bytes) {
  // Opened and then truncated rather than CREATE_ALWAYS, which Windows refuses for an existing
  // hidden or system file.
  UniqueFile file(::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowLastError();
  if (!::SetEndOfFile(file.get())) ThrowLastError();
  WriteAllOf(file.get(), bytes);
}

void CreateFolders(const std::wstring& path) {
  const std::wstring full = ResolvePath(path);
  if (IsFolder(full)) return;
  const std::wstring parent = Parent(full);
  if (!parent.empty() && parent != full) CreateFolders(parent);
  if (!::CreateDirectoryW(Extended(full).c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsFolder(full)) return;
    ThrowWin32(error);
  }
}

}  // namespace quorvel::os
