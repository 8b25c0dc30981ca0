// A launcher stand-in that brings itself up to date the way the launcher does, from its own path:
//   selfupdater <launcher folder, or - for none> <version folder> <result file> [--no-list] [name=sha256]...
// The result file receives "done", or the failure's kind and message as "<kind>|<message>", in UTF-8.
// Exit codes: 0 done, 1 failed, 2 bad arguments.
#include <windows.h>

#include <fstream>
#include <string>

#include "Store.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Path.h"

int wmain(int argc, wchar_t** argv) {
  using namespace quorvel;
  if (argc < 4) return 2;
  Store store;
  const std::wstring launcher_dir = argv[1];
  if (launcher_dir != L"-") {
    store.LauncherDir = launcher_dir;
    store.Root = os::Join(launcher_dir, L"game");
  }
  Release release;
  FileList files;
  bool listed = true;
  for (int i = 4; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const std::size_t equals = arg.find(L'=');
    if (arg == L"--no-list") {
      listed = false;
    } else if (equals != std::wstring::npos) {
      files.Add(arg.substr(0, equals), FileEntry{arg.substr(equals + 1), 0});
    } else {
      return 2;
    }
  }
  if (listed) release.Files = std::move(files);
  std::string result = "done";
  try {
    store.UpdateSelf(os::ModulePath(), release, argv[2]);
  } catch (const Failure& failure) {
    result = WideToUtf8(KindName(failure.kind())) + "|" + WideToUtf8(failure.message());
  }
  std::ofstream(argv[3], std::ios::binary) << result;
  return result == "done" ? 0 : 1;
}
