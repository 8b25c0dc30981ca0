#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "FailureOf.h"
#include "LaunchFixture.h"
#include "LinksSupport.h"
#include "Store.h"
#include "TestSupport.h"
#include "os/Path.h"

namespace quorvel {
namespace {

// A read-only file that a player or a tool put into the version folder must not turn the repair's
// removal of the moved-aside folder into a failure, nor stay behind to end every later launch.
TEST(ReadOnlyRepair, AnAcceptedRepairOfAFolderWithReadOnlyFilesStartsTheGameAndLeavesNothingBehind) {
  const test::TempDir dir;
  const test::TempDir scratch;
  const std::wstring record = scratch / L"record.txt";
  const test::RecordTo recording(record);
  const std::wstring root = os::FullPath(dir / L"game");
  const Store store{root, os::FullPath(dir.path())};
  const test::Installed installed = test::InstallCurrent(store, scratch.path());
  const auto intact = test::Snapshot(installed.folder);
  const std::wstring cached = store.Cache() + L"\\" + installed.release.Sha256 + L".zip";
  test::WriteBytes(cached, test::ReadBytes(scratch / L"package-1.0.0.0.zip"));
  const wchar_t* const kReadOnly[] = {L"notes.txt", L"levels\\tool\\settings.cfg", L"data.win"};
  for (const wchar_t* name : kReadOnly) {
    test::WriteBytes(test::Join(installed.folder, name), "the player's");
    ASSERT_TRUE(::SetFileAttributesW(test::Join(installed.folder, name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  test::Dialogs dialogs(true);

  const std::optional<Failure> failure = test::FailureOf([&] { store.Play(os::FullPath(dir / L"Quorvel.exe")); });

  ASSERT_FALSE(failure) << failure->what();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(dialogs.shown[0].starts_with(L"Some Quorvel files were changed, added or are missing:\n\n"));
  EXPECT_EQ(test::Snapshot(installed.folder), intact);
  EXPECT_EQ(test::WaitForRecords(record, 1), std::vector<std::wstring>{test::GameRecord(installed.folder, {})});
  // No "staging-", ".broken-" or "download-" item: the intact cached package was installed in place.
  EXPECT_EQ(test::ListDir(root), (std::vector<std::wstring>{L"cache", L"current.json", L"versions"}));
  EXPECT_EQ(test::ListDir(root + L"\\versions"), std::vector<std::wstring>{L"1.0.0.0"});
  EXPECT_EQ(test::ListDir(store.Cache()), std::vector<std::wstring>{installed.release.Sha256 + L".zip"});
  test::WaitUntilEnded(installed.folder + L"\\OstmereField.exe");
}

}  // namespace
}  // namespace quorvel
