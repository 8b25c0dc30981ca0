#pragma once
// Full paths and the extended-length form. Paths are plain drive or UNC paths in the launcher's
// own values; Extended() is applied only where a path is handed to a file-system call.
#include <string>
#include <string_view>

namespace quorvel::os {

// GetFullPathNameW; throws Failure (InvalidArgument for an empty path, else by the system's error).
std::wstring ResolvePath(const std::wstring& path);
// ResolvePath, then every 8.3 short-name segment of the part that exists expanded (GetLongPathNameW).
std::wstring FullPath(const std::wstring& path);
// "\\?\" form of a full path so that calls accept more than MAX_PATH characters.
std::wstring Extended(const std::wstring& full_path);
// The two parts separated by one backslash (none added when `base` already ends with one).
std::wstring Join(std::wstring_view base, std::wstring_view name);
// The folder part, without trailing separator ("C:\" for a drive root); empty when there is none.
std::wstring Parent(std::wstring_view path);
// The last segment.
std::wstring FileName(std::wstring_view path);
// Whether the full path `full` lies inside `folder` at any depth: it begins with the folder's full path,
// less trailing backslashes, and one backslash, ignoring case. Throws as FullPath does for `folder`.
bool IsInside(const std::wstring& folder, const std::wstring& full);
// The running executable's full path (empty when the system reports none).
std::wstring ModulePath(void* module = nullptr);

}  // namespace quorvel::os
