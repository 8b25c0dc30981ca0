#pragma once
// Small file-system operations on full paths (the extended-length form is applied inside).
// Every failure throws Failure with the kind of the system's error (os/Error.h). Each call that
// changes the disk passes os::BeforeChange first.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/Error.h"
#include "os/Handle.h"

namespace quorvel::os {

// Attributes of an existing item; nullopt when it is absent or cannot be examined.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> TryAttributes(const std::wstring& path) noexcept;
bool IsFile(const std::wstring& path) noexcept;  // exists and is not a folder
// FileNotFound "Could not find file '<path>'.", for a file that a step needs and the test found absent.
[[noreturn]] void FailMissingFile(const std::wstring& path);
bool IsFolder(const std::wstring& path) noexcept;  // exists and is a folder
bool IsLink(const std::wstring& path) noexcept;    // exists and is a reparse point
std::int64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) noexcept;

// CreateFileW(GENERIC_READ, OPEN_EXISTING) with the given share mode.
UniqueFile OpenForRead(const std::wstring& path, DWORD share);
std::int64_t FileSize(HANDLE file);
// Reads from the current position to the end of the file.
std::string ReadRest(HANDLE file);
// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t ReadSome(HANDLE file, void* buffer, std::size_t size);
void WriteAllOf(HANDLE file, std::string_view bytes);
// Asks the system to put what was written to the file on stable storage (FlushFileBuffers).
void FlushFile(HANDLE file);

// A file that nothing checks after it is published must be on the disk before the rename that
// publishes it; the files of a version folder need not be, since the folder check finds a damaged one.
enum class Durability { Cached, Flushed };
// Creates or truncates the file, writes the bytes in one piece, closes it; others may read meanwhile.
// An existing file keeps its attributes.
void WriteFile(const std::wstring& path, std::string_view bytes, Durability durability = Durability::Cached);
// A new file (it must not exist), open for reading and writing; others may read.
UniqueFile CreateNewFile(const std::wstring& path);

// One folder; anything that already stands at the path is an error.
void CreateFolder(const std::wstring& path);
// Creates the folder and every missing folder above it; an existing folder is no error.
void CreateFolders(const std::wstring& path);

// MoveFileExW with the given flags. A missing source fails before the call: FileNotFound
// "Could not find file '<from>'.".
void MoveFileTo(const std::wstring& from, const std::wstring& to, DWORD flags);
// Copies the content of `from` into a new file `to` (it must not exist) and flushes it. The new
// file has plain attributes, whatever the source has.
void CopyToNewFile(const std::wstring& from, const std::wstring& to);
// A file of the launcher's own (a leftover, a download, a copy it made, anything inside a tree it
// removes) goes even when it is read-only; the attribute of any other file is left as it is.
enum class FileOwner { Launcher, Other };
// Deletes a file, or a file link by itself; one that is already gone counts as deleted. A refusal
// names the path: "Could not delete '<path>': <system text>".
void RemoveFile(const std::wstring& path, FileOwner owner);
// The same without the failure: the system's error, or 0 when the file is deleted or gone.
DWORD TryRemoveFile(const std::wstring& path, FileOwner owner);
bool IsGone(DWORD error) noexcept;  // file or path not found
// The failure of a deletion refused with `error`, naming the path.
Failure DeleteFailure(const std::wstring& path, DWORD error, Operation operation = Operation::File);

}  // namespace quorvel::os
