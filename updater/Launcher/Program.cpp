#include "Program.h"

#include <shellapi.h>

#include "ApplyArgs.h"
#include "Store.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Handle.h"
#include "os/Path.h"

#ifndef QUORVEL_SERVER
#error "QUORVEL_SERVER must be defined by the build"
#endif
#ifndef QUORVEL_DOWNLOAD_SITE
#error "QUORVEL_DOWNLOAD_SITE must be defined by the build"
#endif

namespace quorvel {

std::wstring Program::Server = QUORVEL_SERVER;
const std::wstring Program::DownloadSite = QUORVEL_DOWNLOAD_SITE;

std::function<bool(const std::wstring&, const std::wstring&)> Program::Confirm =
    [](const std::wstring& text, const std::wstring& caption) {
      return Native::MessageBoxW(nullptr, text.c_str(), caption.c_str(), kConfirmStyle) == IDOK;
    };

std::function<void(const std::wstring&)> Program::ShowError = [](const std::wstring& text) {
  Native::MessageBoxW(nullptr, text.c_str(), kCaption, kErrorStyle);
};

std::int32_t Native::MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, std::uint32_t style) {
  return ::MessageBoxW(owner, text, caption, style);
}

std::wstring Program::StartupFailureText(const std::wstring& message) {
  return L"Quorvel could not start.\n\n" + message + L"\n\nIf this keeps happening, download a fresh copy from " +
         DownloadSite + L".";
}

std::vector<std::wstring> Program::CommandLineArguments() {
  int count = 0;
  os::UniqueLocal owner(::CommandLineToArgvW(::GetCommandLineW(), &count));
  auto* argv = static_cast<wchar_t**>(owner.get());
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < count; ++i) args.emplace_back(argv[i]);
  return args;
}

std::int32_t Program::Main(const std::vector<std::wstring>& args) {
  std::wstring own_path = os::ModulePath();
  if (own_path.empty()) own_path = L"Quorvel.exe";
  return Run(own_path, args);
}

std::int32_t Program::Run(const std::wstring& own_path, const std::vector<std::wstring>& args) {
  try {
    // Started through an 8.3 short name, the launcher must still update itself under its long name.
    const std::wstring launcher = os::FullPath(own_path);
    const Store store = Store::Locate(launcher);
    if (args.empty()) {
      store.Play(launcher);
      return 0;
    }
    if (args.front() != L"--apply") Fail(Kind::InvalidData, L"Unknown launcher arguments.");
    store.Apply(ApplyArgs::Parse(args));
    return 0;
  } catch (const Failure& failure) {
    if (failure.kind() == Kind::OutOfMemory) throw;
    ShowError(StartupFailureText(failure.message()));
    return 1;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {  // a library failure without kind
    ShowError(StartupFailureText(Utf8ToWide(failure.what())));
    return 1;
  }
}

}  // namespace quorvel
