// Makes a store for the demo the way the launcher's installation does: the test game as a signed
// release "1.0.0.0" with the arguments "-game kob.win", installed and made current.
//   demostore.exe <store folder>
#include <windows.h>

#include <cstdio>

#include "LaunchFixture.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Path.h"

int wmain(int argc, wchar_t** argv) {
  using namespace quorvel;
  if (argc != 2) {
    std::fputs("usage: demostore.exe <store folder>\n", stderr);
    return 2;
  }
  try {
    const Store store{os::FullPath(argv[1]), std::nullopt};
    test::MakeDirs(store.Root);
    const test::TempDir scratch;
    const test::Installed installed = test::InstallCurrent(store, scratch.path(), "1.0.0.0", "-game kob.win");
    std::printf("installed %s\n", WideToUtf8(installed.folder).c_str());
    return 0;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  }
  return 1;
}
