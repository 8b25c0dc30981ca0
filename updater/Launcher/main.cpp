#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "Program.h"
#include "core/Failure.h"
#include "os/Handle.h"

namespace {

// Out of memory ends the process without a box and without the exit codes 0 and 1.
constexpr UINT kOutOfMemoryExitCode = 3;

std::vector<std::wstring> Arguments() {
  int count = 0;
  quorvel::os::UniqueLocal owner(::CommandLineToArgvW(::GetCommandLineW(), &count));
  auto* argv = static_cast<wchar_t**>(owner.get());
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < count; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return quorvel::Program::Main(Arguments());
  } catch (...) {
    ::ExitProcess(kOutOfMemoryExitCode);
  }
}
