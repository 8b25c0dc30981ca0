#include "os/Files.h"

#include <algorithm>
#include <vector>

#include "core/Failure.h"
#include "os/DiskChange.h"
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

void FailMissingFile(const std::wstring& path) {
  Fail(Kind::FileNotFound, L"Could not find file '" + path + L"'.");
}

bool IsFolder(const std::wstring& path) noexcept {
  auto data = TryAttributes(path);
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const std::wstring& path) noexcept {
  auto data = TryAttributes(path);
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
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
    BeforeChange(Change::Write, {});
    if (!::WriteFile(file, bytes.data(), want, &put, nullptr)) ThrowLastError();
    bytes.remove_prefix(put);
  }
}

void FlushFile(HANDLE file) {
  BeforeChange(Change::Flush, {});
  if (!::FlushFileBuffers(file)) ThrowLastError();
}

void WriteFile(const std::wstring& path, std::string_view bytes, Durability durability) {
  // Opened and then truncated rather than CREATE_ALWAYS, which Windows refuses for an existing
  // hidden or system file.
  BeforeChange(Change::NewFile, path);
  UniqueFile file(::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowLastError();
  BeforeChange(Change::Truncate, path);
  if (!::SetEndOfFile(file.get())) ThrowLastError();
  WriteAllOf(file.get(), bytes);
  if (durability == Durability::Flushed) FlushFile(file.get());
}

UniqueFile CreateNewFile(const std::wstring& path) {
  BeforeChange(Change::NewFile, path);
  UniqueFile file(::CreateFileW(Extended(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowLastError();
  return file;
}

void CreateFolder(const std::wstring& path) {
  BeforeChange(Change::CreateFolder, path);
  if (!::CreateDirectoryW(Extended(path).c_str(), nullptr)) ThrowLastError();
}

void CreateFolders(const std::wstring& path) {
  const std::wstring full = ResolvePath(path);
  if (IsFolder(full)) return;
  const std::wstring parent = Parent(full);
  if (!parent.empty() && parent != full) CreateFolders(parent);
  BeforeChange(Change::CreateFolder, full);
  if (!::CreateDirectoryW(Extended(full).c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsFolder(full)) return;
    ThrowWin32(error);
  }
}

void MoveFileTo(const std::wstring& from, const std::wstring& to, DWORD flags) {
  if (!IsFile(from)) FailMissingFile(from);
  BeforeChange(Change::Move, from);
  if (!::MoveFileExW(Extended(from).c_str(), Extended(to).c_str(), flags)) ThrowLastError();
}

void CopyToNewFile(const std::wstring& from, const std::wstring& to) {
  const UniqueFile source = OpenForRead(from, FILE_SHARE_READ);
  const UniqueFile target = CreateNewFile(to);
  std::vector<char> chunk(65536);
  while (const std::size_t got = ReadSome(source.get(), chunk.data(), chunk.size()))
    WriteAllOf(target.get(), std::string_view(chunk.data(), got));
  FlushFile(target.get());
}

Failure DeleteFailure(const std::wstring& path, DWORD error, Operation operation) {
  return Failure(KindOf(error, operation), L"Could not delete '" + path + L"': " + SystemMessage(error));
}

bool IsGone(DWORD error) noexcept {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD TryRemoveFile(const std::wstring& path, FileOwner owner) {
  const std::wstring extended = Extended(path);
  BeforeChange(Change::RemoveFile, path);
  if (::DeleteFileW(extended.c_str())) return 0;
  DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED || owner != FileOwner::Launcher) return IsGone(error) ? 0 : error;
  // Only a plain read-only file is made writable; a link keeps its attributes and is never followed.
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return error;
  BeforeChange(Change::SetAttributes, path);
  if (!::SetFileAttributesW(extended.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return error;
  BeforeChange(Change::RemoveFile, path);
  if (::DeleteFileW(extended.c_str())) return 0;
  error = ::GetLastError();
  return IsGone(error) ? 0 : error;
}

void RemoveFile(const std::wstring& path, FileOwner owner) {
  if (const DWORD error = TryRemoveFile(path, owner)) throw DeleteFailure(path, error);
}

}  // namespace quorvel::os
