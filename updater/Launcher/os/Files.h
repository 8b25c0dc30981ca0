#pragma once
// Small file-system operations on full paths (the extended-length form is applied inside).
// Every failure throws Failure with the kind of the system's error (os/Error.h).
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/Handle.h"

namespace quorvel::os {

// Attributes of an existing item; nullopt when it is absent or cannot be examined.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> TryAttributes(const std::wstring& path) noexcept;
bool IsFile(const std::wstring& path) noexcept;    // exists and is not a folder
// FileNotFound "Could not find file '<path>'.", for a file that a step needs and the test found absent.
[[noreturn]] void FailMissingFile(const std::wstring& path);
bool IsFolder(const std::wstring& path) noexcept;  // exists and is a folder
std::int64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) noexcept;

// CreateFileW(GENERIC_READ, OPEN_EXISTING) with the given share mode.
UniqueFile OpenForRead(const std::wstring& path, DWORD share);
std::int64_t FileSize(HANDLE file);
// Reads from the current position to the end of the file.
std::string ReadRest(HANDLE file);
// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t ReadSome(HANDLE file, void* buffer, std::size_t size);
void WriteAllOf(HANDLE file, std::string_view bytes);
// Creates or truncates the file, writes the bytes in one piece, closes it; others may read meanwhile.
// An existing file keeps its attributes.
void WriteFile(const std::wstring& path, std::string_view bytes);

// Creates the folder and every missing folder above it; an existing folder is no error.
void CreateFolders(const std::wstring& path);

}  // namespace quorvel::os
