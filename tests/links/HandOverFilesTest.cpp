#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "LaunchFixture.h"
#include "LinksSupport.h"
#include "Program.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Text.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr wchar_t kInsideStore[] = L"Update files must not be inside the game folder.";

// A store inside the roaming application data, where a hand-over may name any file, with the test
// game's starts recorded outside it.
class HandOverFiles : public testing::Test {
 protected:
  std::wstring Version(const std::wstring& name) const { return root_ + L"\\versions\\" + name; }
  std::wstring InVersion() const { return Version(L"1.0.0.0") + L"\\Quorvel.exe"; }

  test::TempDir dir_{test::RoamingAppData()};
  test::TempDir scratch_;
  std::wstring root_ = os::FullPath(dir_ / L"game");
  Store store_{root_, std::nullopt};
  std::wstring record_ = scratch_ / L"record.txt";
  test::RecordTo recording_{record_};
};

// The hand-over moves its package and deletes its manifest: a file of the store named as either is
// refused before the wait for the game, so before anything changes, with the start-up failure box.
TEST_F(HandOverFiles, AFileOfTheStoreIsRefusedBeforeAnythingChanges) {
  test::InstallCurrent(store_, scratch_.path(), "1.0.0.0");
  const test::Packaged installed = test::PackageRelease(scratch_.path(), "1.0.0.1");
  store_.Install(installed.release, installed.package);
  const test::Packaged update = test::PackageRelease(scratch_.path(), "2.0.0.0");
  const std::wstring cached = root_ + L"\\cache\\" + update.release.Sha256 + L".zip";
  test::WriteBytes(cached, test::ReadBytes(update.package));
  // Beside the store, so that only the other path of each pair is the store's.
  const std::wstring package = dir_ / L"update-1.0.0.1.zip";
  const std::wstring manifest = dir_ / L"update-2.0.0.0.json";
  test::WriteBytes(package, test::ReadBytes(installed.package));
  test::WriteBytes(manifest, update.document);
  const std::wstring installed_manifest = Version(L"1.0.0.1") + L"\\verified-release.json";
  struct Case {
    const char* what;
    std::wstring package;
    std::wstring manifest;
  } const kCases[] = {
      {"the signed document of an installed version", package, installed_manifest},
      {"that document in other letter case", package, ToUpperInvariant(installed_manifest)},
      {"the store's own cached package", cached, manifest},
  };
  // A game that never closes: a refusal after the wait would come only after its 30 seconds.
  test::Process game(test::BinFile(L"testgame\\v1000\\OstmereField.exe"), L"--sleep 120000");
  ASSERT_EQ(test::WaitForRecords(record_, 1).size(), 1u);
  const auto before = test::Snapshot(dir_.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::Dialogs dialogs;
    EXPECT_EQ(Program::Run(InVersion(), test::ApplyCommand(c.package, c.manifest, game.id())), 1);
    EXPECT_EQ(dialogs.shown, std::vector<std::wstring>{Program::StartupFailureText(kInsideStore)});
    EXPECT_EQ(test::Snapshot(dir_.path()), before);
    EXPECT_EQ(test::WaitForRecords(record_, 1).size(), 1u);
  }
  game.Kill();
}

// Inside means below the store folder: files beside it whose names begin with its name are the game's.
TEST_F(HandOverFiles, FilesBesideTheStoreWhoseNamesBeginLikeItAreHandedOver) {
  test::InstallCurrent(store_, scratch_.path(), "1.0.0.0");
  const test::Packaged update = test::PackageRelease(scratch_.path(), "2.0.0.0");
  const std::wstring package = dir_ / L"game.zip";
  const std::wstring manifest = dir_ / L"games\\update.json";
  test::WriteBytes(package, test::ReadBytes(update.package));
  test::WriteBytes(manifest, update.document);
  test::Dialogs dialogs;

  EXPECT_EQ(Program::Run(InVersion(), test::ApplyCommand(package, manifest)), 0);

  EXPECT_EQ(dialogs.shown, std::vector<std::wstring>{});
  EXPECT_EQ(test::WaitForRecords(record_, 1), std::vector<std::wstring>{test::GameRecord(Version(L"2.0.0.0"), {})});
  EXPECT_EQ(test::ReadBytes(root_ + L"\\current.json"), "{\"version\":\"2.0.0.0\"}");
  EXPECT_EQ(test::ListDir(root_ + L"\\cache"), std::vector<std::wstring>{update.release.Sha256 + L".zip"});
  EXPECT_FALSE(test::Exists(package));
  EXPECT_FALSE(test::Exists(manifest));
  test::WaitUntilEnded(Version(L"2.0.0.0") + L"\\OstmereField.exe");
}

}  // namespace
}  // namespace quorvel
