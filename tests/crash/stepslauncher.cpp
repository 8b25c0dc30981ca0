// Quorvel.exe as shipped but for two test settings: it is linked with the test build of the
// disk-change point (tests/support/DiskSteps.h), so a test can stop it at any change of the disk,
// and QUORVEL_TEST_SERVER, when set, replaces the update server's address (the loopback server).
// Never shipped.
#include <objbase.h>
#include <windows.h>

#include "Program.h"
#include "TestSupport.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (const std::wstring server = quorvel::test::EnvironmentVariable(L"QUORVEL_TEST_SERVER"); !server.empty())
      quorvel::Program::Server = server;
    return quorvel::Program::Main(quorvel::Program::CommandLineArguments());
  } catch (...) {
    ::ExitProcess(3);
  }
}
