#pragma once
// The one place that turns a Win32 error code into a failure kind:
// 2 FileNotFound, 3 DirectoryNotFound, 5 AccessDenied, 995 no kind, any other IoError.
// Folder moves and folder removals report 5 as IoError.
#include <windows.h>

#include <string>

#include "core/Failure.h"

namespace quorvel::os {

// A named mutex whose name belongs to an object of another kind reports 6, a failure without kind.
enum class Operation { File, FolderMoveOrRemoval, NamedMutex };

Kind KindOf(DWORD code, Operation operation = Operation::File) noexcept;
// The system's description of the error, without a trailing line end.
std::wstring SystemMessage(DWORD code);

[[noreturn]] void ThrowWin32(DWORD code, Operation operation = Operation::File);
// Takes GetLastError() at once; call it right after the failed call.
[[noreturn]] void ThrowLastError(Operation operation = Operation::File);

// BCrypt reports NTSTATUS values; a failure of one is a CryptoError with the given text.
void CheckStatus(LONG status, const wchar_t* message);

}  // namespace quorvel::os
