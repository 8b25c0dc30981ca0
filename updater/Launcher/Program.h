#pragma once
// The entry point and the launcher's two dialogs. Confirm and ShowError are replaceable function
// values: tests answer and read dialogs through them. Main never throws except OutOfMemory.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct Program {
  static std::int32_t Main(const std::vector<std::wstring>& args);
  // Main with the launcher's own path given, for tests that run it in-process.
  static std::int32_t Run(const std::wstring& own_path, const std::vector<std::wstring>& args);

  static std::function<bool(const std::wstring& text, const std::wstring& caption)> Confirm;
  static std::function<void(const std::wstring& text)> ShowError;

  // The update server's base address, from the build; a test launcher points it at a loopback server.
  static std::wstring Server;
  static const std::wstring DownloadSite;

  // The program's own command line split into arguments, without the program itself.
  static std::vector<std::wstring> CommandLineArguments();

  static std::wstring StartupFailureText(const std::wstring& message);
};

struct Native {
  static std::int32_t MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, std::uint32_t style);
};

inline constexpr std::uint32_t kConfirmStyle = MB_OKCANCEL | MB_ICONQUESTION;  // 33
inline constexpr std::uint32_t kErrorStyle = MB_OK | MB_ICONERROR;             // 16
inline constexpr wchar_t kCaption[] = L"Quorvel";

}  // namespace quorvel
