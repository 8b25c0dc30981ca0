// Makes what the demo needs, the way the launcher and the game would:
//   demostore.exe install <store folder>
//     the test game as a signed release "1.0.0.0" with the arguments "-game kob.win", installed,
//     made current, and its package kept in the store's cache for repairs;
//   demostore.exe update <folder>
//     a signed release "1.0.0.1" of the same game, as the game would download it: "update.zip" and
//     "update.json" in the folder (which must lie in the user's application-data folders).
#include <windows.h>

#include <cstdio>
#include <string>

#include "LaunchFixture.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Path.h"

namespace {

using namespace quorvel;

void Install(const std::wstring& root) {
  const Store store{os::FullPath(root), std::nullopt};
  test::MakeDirs(store.Root);
  const test::TempDir scratch;
  const test::Packaged packaged = test::PackageRelease(scratch.path(), "1.0.0.0", "-game kob.win");
  const std::wstring folder = store.Install(packaged.release, packaged.package);
  store.SetCurrent(packaged.release.Version);
  test::MakeDirs(store.Cache());
  test::WriteBytes(os::Join(store.Cache(), packaged.release.Sha256 + L".zip"), test::ReadBytes(packaged.package));
  std::printf("installed %s\n", WideToUtf8(folder).c_str());
}

void Update(const std::wstring& folder) {
  test::MakeDirs(folder);
  const test::TempDir scratch;
  const test::Packaged packaged = test::PackageRelease(scratch.path(), "1.0.0.1", "-game kob.win");
  test::WriteBytes(test::Join(folder, L"update.zip"), test::ReadBytes(packaged.package));
  test::WriteBytes(test::Join(folder, L"update.json"), packaged.document);
  std::printf("downloaded update 1.0.0.1 into %s\n", WideToUtf8(folder).c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc == 3 ? argv[1] : L"";
  if (mode != L"install" && mode != L"update") {
    std::fputs("usage: demostore.exe install <store folder> | update <folder>\n", stderr);
    return 2;
  }
  try {
    if (mode == L"install") Install(argv[2]);
    else Update(argv[2]);
    return 0;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  }
  return 1;
}
