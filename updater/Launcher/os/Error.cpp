#include "os/Error.h"

#include "core/Text.h"
#include "os/Handle.h"

namespace quorvel::os {

Kind KindOf(DWORD code, Operation operation) noexcept {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return Kind::FileNotFound;
    case ERROR_PATH_NOT_FOUND: return Kind::DirectoryNotFound;
    case ERROR_ACCESS_DENIED: return operation == Operation::FolderMoveOrRemoval ? Kind::IoError : Kind::AccessDenied;
    case ERROR_OPERATION_ABORTED: return Kind::None;
    case ERROR_INVALID_HANDLE: return operation == Operation::NamedMutex ? Kind::None : Kind::IoError;
    default: return Kind::IoError;
  }
}

namespace {

// `module` null: the system's own messages.
std::wstring FormattedMessage(HMODULE module, DWORD code, std::wstring_view insert) {
  wchar_t* text = nullptr;
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  UniqueLocal owner(text);
  std::wstring message =
      length ? FillInserts(std::wstring_view(text, length), insert).value_or(std::wstring()) : std::wstring();
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return message;
}

}  // namespace

std::wstring SystemMessage(DWORD code, std::wstring_view insert) {
  std::wstring message = FormattedMessage(nullptr, code, insert);
  if (message.empty()) message = L"The operation failed with system error " + std::to_wstring(code) + L".";
  return message;
}

std::wstring ModuleMessage(HMODULE module, DWORD code) {
  return FormattedMessage(module, code, {});
}

void ThrowWin32(DWORD code, Operation operation) { throw Failure(KindOf(code, operation), SystemMessage(code)); }

void ThrowLastError(Operation operation) { ThrowWin32(::GetLastError(), operation); }

void CheckStatus(LONG status, const wchar_t* message) {
  if (status < 0) Fail(Kind::CryptoError, message);
}

}  // namespace quorvel::os
