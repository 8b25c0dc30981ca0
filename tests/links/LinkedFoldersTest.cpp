#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DiskSteps.h"
#include "FailureOf.h"
#include "LaunchFixture.h"
#include "LinksSupport.h"
#include "LoopbackServer.h"
#include "Program.h"
#include "Repair.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "os/Files.h"
#include "os/Path.h"
#include "os/TemporarySuffix.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Tree = std::vector<std::pair<std::wstring, std::string>>;

// What the player keeps in the folder that a store folder is linked to: names that the launcher's
// sweeps, clean-up and pruning would take for their own, two of them read-only.
const Tree kTarget = {
    {L"0.9.0.0/", ""},
    {L"0.9.0.0/data.win", "an older game's data"},
    {L"0.9.0.0/read-only.bin", "read-only"},
    {L"1.0.0.0/", ""},
    {L"1.0.0.0/Quorvel.exe.old", "not the launcher's backup"},
    {L"download-taxes.pdf", "taxes"},
    {L"empty/", ""},
    {L"family-photos.zip", "photos"},
    {L"read-only.zip", "read-only"},
};
const wchar_t* const kReadOnly[] = {L"0.9.0.0/read-only.bin", L"read-only.zip"};

// The files below a folder by name, with the SHA-256 of each file's bytes in place of the bytes.
Tree Digests(const std::wstring& folder) {
  Tree tree = test::Snapshot(folder);
  for (auto& [name, bytes] : tree) {
    if (!name.ends_with(L"/")) bytes = LowerHex(Sha256::Of(bytes));
  }
  return tree;
}

// The game's files with a data file of fresh bytes, so that its package has a hash of its own and the
// loopback server's request log counts this test's requests only.
std::vector<test::GameFile> FreshGameFiles() {
  std::vector<test::GameFile> files = test::GameFiles();
  files[1].bytes = WideToUtf8(os::TemporarySuffix()) + files[1].bytes;
  return files;
}

// The repair with its download from the loopback server.
void RepairFromServer(const Store& store, const Release& release, const std::wstring& folder) {
  RepairWith(store, release, folder,
             [](const Release& r, const std::wstring& path) { DownloadFrom(test::ServerBase(), r, path); });
}

// A launcher folder with its store on C:, a folder outside it for the link to lead to, hand-over
// files in the roaming application data and the test game's starts recorded.
class LinkedFolder : public testing::Test {
 protected:
  void Reset() {
    test::RemoveTree(root_);
    for (const std::wstring& name : test::ListDir(target_.path())) test::RemoveTree(target_ / name);
    for (const auto& [name, bytes] : kTarget) {
      if (name.ends_with(L"/")) {
        test::MakeDirs(target_ / name);
      } else {
        test::WriteBytes(target_ / name, bytes);
      }
    }
    for (const wchar_t* name : kReadOnly)
      ASSERT_TRUE(::SetFileAttributesW((target_ / name).c_str(), FILE_ATTRIBUTE_READONLY));
    ::DeleteFileW(record_.c_str());
    ::DeleteFileW(package_.c_str());
    ::DeleteFileW(manifest_.c_str());
  }

  std::wstring Version(const std::wstring& name) const { return root_ + L"\\versions\\" + name; }

  // The update 2.0.0.0 handed over by the game.
  void HandedOver() {
    const test::Packaged update = test::PackageRelease(scratch_.path(), "2.0.0.0");
    test::WriteBytes(package_, test::ReadBytes(update.package));
    test::WriteBytes(manifest_, update.document);
    handed_ = Digests(appdata_.path());
  }

  std::string Current() const { return test::ReadBytes(root_ + L"\\current.json"); }

  test::TempDir dir_;
  test::TempDir target_;
  test::TempDir scratch_;
  test::TempDir appdata_{test::RoamingAppData()};
  std::wstring root_ = os::FullPath(dir_ / L"game");
  Store store_{root_, os::FullPath(dir_.path())};
  std::wstring launcher_ = os::FullPath(dir_ / L"Quorvel.exe");
  std::wstring record_ = scratch_ / L"record.txt";
  test::RecordTo recording_{record_};
  std::wstring package_ = appdata_ / L"update.zip";
  std::wstring manifest_ = appdata_ / L"update.json";
  Tree handed_;
};

// Every road that lists, creates, moves or deletes in "cache" or "versions" meets a link there: it
// refuses or skips it, no change of the launcher's reaches the link or anything below it, and the
// player's files behind it stay byte for byte, read-only ones read-only.
TEST_F(LinkedFolder, NoRoadActsThroughALinkedStoreFolder) {
  std::optional<test::Installed> installed;
  Tree damaged;
  const std::wstring game_in_link = Version(L"1.0.0.0") + L"\\OstmereField.exe";
  struct Case {
    const char* road;
    const wchar_t* link;            // below the store folder
    std::function<void()> prepare;  // the store before the link is made
    std::function<void()> run;      // the road, and what it reports
  } const kCases[] = {
      {"the hand-over moves the package into a linked cache", L"cache",
       [&] {
         installed = test::InstallCurrent(store_, scratch_.path());
         HandedOver();
       },
       [&] {
         test::Dialogs dialogs;
         EXPECT_EQ(Program::Run(Version(L"1.0.0.0") + L"\\Quorvel.exe", test::ApplyCommand(package_, manifest_)), 0);
         EXPECT_EQ(dialogs.shown, std::vector<std::wstring>{test::HandOverBox(test::LinkRefusal(root_ + L"\\cache"))});
         EXPECT_EQ(test::WaitForRecords(record_, 1),
                   std::vector<std::wstring>{test::GameRecord(installed->folder, {})});
         test::WaitUntilEnded(installed->folder + L"\\OstmereField.exe");
         // As after any failure on the way into the cache: installed, not current, both files kept.
         EXPECT_EQ(test::ListDir(root_ + L"\\versions"), (std::vector<std::wstring>{L"1.0.0.0", L"2.0.0.0"}));
         EXPECT_EQ(Current(), "{\"version\":\"1.0.0.0\"}");
         EXPECT_EQ(Digests(appdata_.path()), handed_);
       }},
      {"the hand-over of the top-level launcher installs into a linked versions folder", L"versions",
       [&] {
         test::MakeDirs(root_);
         store_.SetCurrent(L"1.0.0.0");
         HandedOver();
       },
       [&] {
         // The installation refuses; the current version's launch behind the link then refuses too.
         const std::wstring refusal = test::LinkRefusal(root_ + L"\\versions");
         test::Dialogs dialogs;
         EXPECT_EQ(Program::Run(launcher_, test::ApplyCommand(package_, manifest_)), 1);
         EXPECT_EQ(dialogs.shown,
                   (std::vector<std::wstring>{test::HandOverBox(refusal), Program::StartupFailureText(refusal)}));
         EXPECT_FALSE(test::Exists(record_));
         EXPECT_EQ(Current(), "{\"version\":\"1.0.0.0\"}");
         EXPECT_EQ(Digests(appdata_.path()), handed_);
       }},
      {"the repair downloads into a linked cache", L"cache",
       [&] {
         installed = test::InstallCurrent(store_, scratch_.path(), "1.0.0.0", std::nullopt, FreshGameFiles());
         const std::string package = test::ReadBytes(scratch_ / L"package-1.0.0.0.zip");
         test::ServeAs(installed->release, package);
         // An intact package behind the link: the guard on its path alone already refuses it.
         test::WriteBytes(target_ / (installed->release.Sha256 + L".zip"), package);
         test::WriteBytes(installed->folder + L"\\data.win", "damaged");
         damaged = Digests(installed->folder);
       },
       [&] {
         test::ExpectFailure([&] { RepairFromServer(store_, installed->release, installed->folder); },
                             Kind::InvalidData, test::LinkRefusal(root_ + L"\\cache").c_str());
         EXPECT_EQ(test::RequestsFor(installed->release).size(), 0u);
         EXPECT_EQ(Digests(installed->folder), damaged);
         EXPECT_EQ(test::ListDir(root_ + L"\\versions"), std::vector<std::wstring>{L"1.0.0.0"});
       }},
      {"the running-game test lists a linked versions folder", L"versions",
       [&] {
         test::MakeDirs(root_);
         store_.SetCurrent(L"1.0.0.0");
         ASSERT_TRUE(::CopyFileW(test::BinFile(L"testgame\\v1000\\OstmereField.exe").c_str(),
                                 (target_ / L"1.0.0.0\\OstmereField.exe").c_str(), TRUE));
       },
       [&] {
         // A game started through the link: no game of this store, and the launch is refused by the
         // path guard of the signed release rather than reported as a running game.
         test::Process game(game_in_link, L"--sleep 60000");
         ASSERT_EQ(test::WaitForRecords(record_, 1).size(), 1u);
         EXPECT_FALSE(store_.GameRunning());
         test::Dialogs dialogs;
         test::ExpectFailure([&] { store_.Play(launcher_); }, Kind::InvalidData,
                             test::LinkRefusal(root_ + L"\\versions").c_str());
         EXPECT_EQ(dialogs.shown, std::vector<std::wstring>{});
         game.Kill();
       }},
      {"the prune lists a linked versions folder", L"versions", [&] { test::MakeDirs(root_); },
       [&] { EXPECT_FALSE(test::FailureOf([&] { store_.Prune(L"2.0.0.0", L"1.0.0.0"); })); }},
      {"the prune meets a linked version folder", L"versions\\0.8.0.0",
       [&] {
         test::WriteBytes(Version(L"2.0.0.0") + L"\\data.win", "kept");
         test::WriteBytes(Version(L"0.7.0.0") + L"\\data.win", "pruned");
       },
       [&] {
         EXPECT_FALSE(test::FailureOf([&] { store_.Prune(L"2.0.0.0", std::nullopt); }));
         EXPECT_EQ(test::ListDir(root_ + L"\\versions"), (std::vector<std::wstring>{L"0.8.0.0", L"2.0.0.0"}));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.road);
    Reset();
    c.prepare();
    const std::wstring link = root_ + L"\\" + c.link;
    test::MakeDirs(os::Parent(link));
    ASSERT_TRUE(test::MakeLink(target_.path(), link));
    ASSERT_TRUE(os::IsLink(link));
    const Tree before = Digests(target_.path());
    std::vector<std::wstring> touched;
    {
      const test::WatchDisk watch([&](os::Change change, std::wstring_view path) {
        std::wstring plain(path);
        if (plain.starts_with(L"\\\\?\\")) plain.erase(0, 4);
        if (EqualsIgnoreCase(plain, link) || StartsWithIgnoreCase(plain, link + L"\\"))
          touched.push_back(std::wstring(test::ChangeName(change)) + L" " + plain);
      });
      c.run();
    }
    EXPECT_EQ(touched, std::vector<std::wstring>{});
    EXPECT_EQ(Digests(target_.path()), before);
    for (const wchar_t* name : kReadOnly) {
      EXPECT_NE(::GetFileAttributesW((target_ / name).c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << WideToUtf8(name);
    }
    EXPECT_TRUE(os::IsLink(link));
  }
}

// The repair guards the cache again before its sweep: a cache folder that became a link after the
// reinstallation from the download is refused, and the download stays where it was written.
TEST_F(LinkedFolder, TheRepairSweepsNoCacheThatBecameALinkAfterTheDownload) {
  Reset();
  const test::Installed installed =
      test::InstallCurrent(store_, scratch_.path(), "1.0.0.0", std::nullopt, FreshGameFiles());
  const auto intact = Digests(installed.folder);
  test::ServeAs(installed.release, test::ReadBytes(scratch_ / L"package-1.0.0.0.zip"));
  test::WriteBytes(installed.folder + L"\\data.win", "damaged");
  const Tree before = Digests(target_.path());
  const std::wstring cache = store_.Cache();
  const std::wstring moved = root_ + L"\\cache-moved";
  bool swapped = false;
  const test::WatchDisk watch([&](os::Change, std::wstring_view path) {
    // The moved-aside folder is deleted once the reinstallation from the download is done.
    if (swapped || !StartsWithIgnoreCase(path, installed.folder + L".broken-")) return;
    swapped = true;
    ASSERT_TRUE(::MoveFileW(cache.c_str(), moved.c_str()));
    ASSERT_TRUE(test::MakeLink(target_.path(), cache));
  });

  test::ExpectFailure([&] { RepairFromServer(store_, installed.release, installed.folder); }, Kind::InvalidData,
                      test::LinkRefusal(cache).c_str());

  EXPECT_TRUE(swapped);
  EXPECT_EQ(Digests(installed.folder), intact);
  EXPECT_EQ(Digests(target_.path()), before);
  const std::vector<std::wstring> downloads = test::ListDir(moved);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_TRUE(downloads[0].starts_with(L"download-")) << WideToUtf8(downloads[0]);
}

}  // namespace
}  // namespace quorvel
