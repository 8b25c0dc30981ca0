#pragma once
// The text of the hand-over of a downloaded update to the launcher. Both routines only build text;
// only a failed allocation is thrown (std::bad_alloc).
#include <windows.h>

#include <string>
#include <string_view>

namespace bridge {

// The text as one double-quoted command-line argument that the Windows splitting rules give back
// unchanged: backslashes are doubled only before a double quote and before the closing quote.
std::wstring quote_argument(std::wstring_view text);

// The launcher, then "--apply --package <package> --manifest <manifest> --wait-pid <id>", each path
// quoted, the id in decimal, single blanks between, nothing after the id.
std::wstring apply_command_line(const std::wstring& launcher, const std::wstring& package, const std::wstring& manifest,
                                DWORD process_id);

}  // namespace bridge
