#pragma once
// The one place that turns a Win32 error code into a failure kind:
// 2 FileNotFound, 3 DirectoryNotFound, 5 AccessDenied, 995 no kind, any other IoError.
// Folder moves and folder removals report 5 as IoError.
#include <windows.h>

#include <string>
#include <string_view>

#include "core/Failure.h"

namespace quorvel::os {

// A named mutex whose name belongs to an object of another kind reports 6, a failure without kind.
enum class Operation { File, FolderMoveOrRemoval, NamedMutex };

Kind KindOf(DWORD code, Operation operation = Operation::File) noexcept;
// The system's description of the error, without a trailing line end. Its insert "%1" takes `insert`
// (the program or file the failed call was about); a description with an insert that cannot be filled
// gives way to a text of our own that names the code.
std::wstring SystemMessage(DWORD code, std::wstring_view insert = {});
// The description of `code` among the messages of `module`, with the same rule for inserts; empty when
// the module has none that can be shown.
std::wstring ModuleMessage(HMODULE module, DWORD code);

[[noreturn]] void ThrowWin32(DWORD code, Operation operation = Operation::File);
// Takes GetLastError() at once; call it right after the failed call.
[[noreturn]] void ThrowLastError(Operation operation = Operation::File);

// BCrypt reports NTSTATUS values; a failure of one is a CryptoError with the given text.
void CheckStatus(LONG status, const wchar_t* message);

}  // namespace quorvel::os
