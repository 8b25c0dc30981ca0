#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LaunchFixture.h"
#include "LinksSupport.h"
#include "MessageBoxDriver.h"
#include "Program.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Text.h"
#include "os/Path.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

std::wstring ShortPath(const std::wstring& path) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n < buffer.size() ? n : 0);
  return buffer;
}

// The real Quorvel.exe as its process; the exit code, or a failure naming the box that it showed.
std::optional<DWORD> RunLauncher(const std::wstring& exe, const std::wstring& cwd) {
  test::Process launcher(exe, L"", cwd);
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    if (const test::ProcessResult result = launcher.Wait(100ms); result.finished) return result.exit_code;
    if (test::FindBox(0ms, launcher.id())) {
      const std::optional<test::BoxSeen> box = test::AnswerBox(IDOK, 1s, launcher.id());
      ADD_FAILURE() << "the launcher showed a box: " << (box ? WideToUtf8(box->text) : "(gone)");
      return std::nullopt;
    }
  }
  ADD_FAILURE() << "the launcher did not end";
  return std::nullopt;
}

// The launcher beside its store under its second name, started through the 8.3 short name of its
// path, as an old shortcut or script may start it: the self-update goes by the long name. Windows
// hands such a process its path as it was started; Wine hands it the long one, so the in-process
// run is the one that gets the short form there.
TEST(ShortName, TheSelfUpdateThroughAShortNameKeepsTheLongName) {
  struct Case {
    const char* what;
    std::function<std::optional<DWORD>(const std::wstring& short_exe, const std::wstring& folder)> start;
  } const kCases[] = {
      {"the real Quorvel.exe started through its short path", RunLauncher},
      {"the entry point given the short path",
       [](const std::wstring& short_exe, const std::wstring&) -> std::optional<DWORD> {
         test::Dialogs dialogs;
         const std::int32_t code = Program::Run(short_exe, {});
         EXPECT_EQ(dialogs.shown, std::vector<std::wstring>{});
         return static_cast<DWORD>(code);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const test::TempDir dir;
    const test::TempDir scratch;
    const std::wstring record = scratch / L"record.txt";
    const test::RecordTo recording(record);
    const std::wstring exe = os::FullPath(dir / L"Ostmere Field.exe");
    ASSERT_TRUE(::CopyFileW(test::BinFile(L"Quorvel.exe").c_str(), exe.c_str(), TRUE));
    const std::wstring short_exe = ShortPath(exe);
    if (short_exe.empty() || EqualsIgnoreCase(os::FileName(short_exe), os::FileName(exe)))
      GTEST_SKIP() << "the file system gives \"Ostmere Field.exe\" no short name";
    const Store store{os::FullPath(dir / L"game"), os::FullPath(dir.path())};
    std::vector<test::GameFile> files = test::GameFiles();
    files.push_back({"Ostmere Field.exe", "the new launcher"});
    files.push_back({"Quorvel.exe", "the launcher under its first name"});
    const test::Installed installed = test::InstallCurrent(store, scratch.path(), "1.0.0.0", std::nullopt, files);

    EXPECT_EQ(c.start(short_exe, dir.path()), std::optional<DWORD>(0));

    EXPECT_EQ(test::WaitForRecords(record, 1), std::vector<std::wstring>{test::GameRecord(installed.folder, {})});
    test::WaitUntilEnded(installed.folder + L"\\OstmereField.exe");
    // The launcher was moved aside under its long name, and nothing has the short name's spelling.
    ASSERT_EQ(test::ListDir(dir.path()),
              (std::vector<std::wstring>{L"Ostmere Field.exe", L"Ostmere Field.exe.old", L"Quorvel.exe", L"game"}));
    EXPECT_EQ(test::ReadBytes(exe), "the new launcher");
    EXPECT_EQ(test::ReadBytes(dir / L"Quorvel.exe"), "the launcher under its first name");
  }
}

}  // namespace
}  // namespace quorvel
