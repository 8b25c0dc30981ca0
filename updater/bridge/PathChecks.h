#pragma once
// The checks that the bridge makes before it hands two files to the launcher. They keep no state, open
// no file, write nothing and record no reason for a refusal: a rejected path is the empty string and a
// failed test is false. Only a failed allocation is thrown (std::bad_alloc); the export catches it.
#include <string>

namespace bridge {

// UTF-8 text from the game as UTF-16; "" for a null, empty or malformed text and for one of more than
// 32,767 UTF-16 units.
std::wstring utf8_to_wide(const char* text);

// The full path, with backslashes and without trailing backslashes (a drive root keeps its own), of a
// path that begins with a drive letter, a colon and a backslash; "" for every other form, for a path
// holding a double quote, a carriage return or a line feed, and for a full path over 32,767 units.
std::wstring normalize_absolute_path(std::wstring path);

// True for an existing plain file in a sub-folder of the user's local or roaming application-data
// folder with no link on its way; takes a path that normalize_absolute_path gave.
bool is_accepted_input_file(const std::wstring& path);

// True when the folder lies strictly inside the local (tried first) or the roaming application-data
// folder, compared ignoring case, and passes path_chain_is_plain as a folder.
bool is_inside_app_data(const std::wstring& folder);

// True when the full path exists as a folder (want_folder) or as a file, and neither it nor any folder
// above it, up to and including the drive root, is a reparse point.
bool path_chain_is_plain(const std::wstring& path, bool want_folder);

// The path as file-system calls take it: a drive path gets the extended-length prefix, so that paths
// over MAX_PATH work too; other paths stay as they are.
std::wstring for_system_call(const std::wstring& path);

}  // namespace bridge
