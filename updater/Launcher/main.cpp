#include <objbase.h>
#include <windows.h>

#include "Program.h"

namespace {

// Out of memory ends the process without a box and without the exit codes 0 and 1.
constexpr UINT kOutOfMemoryExitCode = 3;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return quorvel::Program::Main(quorvel::Program::CommandLineArguments());
  } catch (...) {
    ::ExitProcess(kOutOfMemoryExitCode);
  }
}
