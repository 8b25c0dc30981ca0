#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "DiskSteps.h"
#include "FailureOf.h"
#include "LoopbackServer.h"
#include "Repair.h"
#include "Store.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "core/Failure.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "os/Folders.h"
#include "os/TemporarySuffix.h"

namespace quorvel {
namespace {

using Tree = std::vector<std::pair<std::wstring, std::string>>;
constexpr char kSigned[] = "{\"signed\":\"document\"}";

struct Game {
  std::string package;
  Release release;
  Tree installed;  // the version folder after a good installation
};

// A game whose data file is fresh bytes, so that its package has a hash of its own.
Game MakeGame(const std::string& level = "level one") {
  const std::string exe = "the game";
  const std::string data = WideToUtf8(os::TemporarySuffix()) + std::string(20000, 'd');
  test::ZipWriter zip;
  zip.File("OstmereField.exe", exe);
  zip.File("data.win", data);
  zip.File("levels/one.bin", level);
  Game game{zip.Bytes(), {}, {}};
  game.release = test::Describe(game.package);
  game.release.Raw = kSigned;
  game.release.Version = L"1.2.3.4";
  FileList files;
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"OstmereField.exe", exe},
                                    {"data.win", data},
                                    {"levels/one.bin", "level one"}})
    files.Add(Utf8ToWide(name), FileEntry{Widen(LowerHex(Sha256::Of(bytes))), static_cast<std::int64_t>(bytes.size())});
  game.release.Files = std::move(files);
  game.installed = {{L"OstmereField.exe", exe},
                    {L"data.win", data},
                    {L"levels/", ""},
                    {L"levels/one.bin", "level one"},
                    {L"verified-release.json", kSigned}};
  std::sort(game.installed.begin(), game.installed.end());
  return game;
}

Tree Sorted(Tree tree) {
  std::sort(tree.begin(), tree.end());
  return tree;
}

const Tree kDamaged = {{L"OstmereField.exe", "the game"}, {L"data.win", "damaged"}};

class Repair : public testing::Test {
 protected:
  Repair() { Damage(); }

  // A store that holds only the damaged version folder.
  void Damage() {
    test::RemoveTree(store_.Root);
    for (const auto& [name, bytes] : kDamaged) test::WriteBytes(test::Join(version_, name), bytes);
  }

  std::optional<Failure> RepairFromServer(const Release& release) {
    return test::FailureOf([&] {
      RepairWith(store_, release, version_,
                 [](const Release& r, const std::wstring& path) { DownloadFrom(test::ServerBase(), r, path); });
    });
  }

  std::wstring Cached(const Game& game) const { return cache_ + L"\\" + game.release.Sha256 + L".zip"; }

  // The store holds its two folders, and the cache only the download of `game`, kept under its own name.
  void ExpectOnlyTheDownload(const Game& game) const {
    EXPECT_EQ(test::ListDir(store_.Root), (std::vector<std::wstring>{L"cache", L"versions"}));
    const std::vector<std::wstring> cache = test::ListDir(cache_);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[0].rfind(L"download-", 0), 0u) << WideToUtf8(cache[0]);
    EXPECT_EQ(test::ReadBytes(cache_ + L"\\" + cache[0]), game.package);
  }

  test::TempDir dir_;
  Store store_{dir_ / L"game", std::nullopt};
  std::wstring version_ = dir_ / L"game\\versions\\1.2.3.4";
  std::wstring cache_ = dir_ / L"game\\cache";
};

TEST_F(Repair, InstallsAnIntactCachedPackageInPlaceWithoutARequest) {
  const Game game = MakeGame();
  test::ServeAs(game.release, game.package);
  test::WriteBytes(Cached(game), game.package);
  test::WriteBytes(cache_ + L"\\older.zip", "an older package");
  const Tree cache_before = test::Snapshot(cache_);

  ASSERT_NO_THROW(store_.Repair(game.release, version_));
  EXPECT_EQ(Sorted(test::Snapshot(version_)), game.installed);
  EXPECT_EQ(test::ListDir(store_.Root + L"\\versions"), std::vector<std::wstring>{L"1.2.3.4"});
  EXPECT_EQ(test::Snapshot(cache_), cache_before);
  EXPECT_EQ(test::RequestsFor(game.release).size(), 0u);
}

TEST_F(Repair, DownloadsWhenTheCachedPackageCannotBeUsed) {
  enum class Cache { Missing, Empty, WrongSize, WrongHash };
  struct Case {
    const char* what;
    Cache cache;
  } const kCases[] = {
      {"no cache folder", Cache::Missing},
      {"no cached package", Cache::Empty},
      {"a cached package of the wrong size", Cache::WrongSize},
      {"a cached package of the wrong hash", Cache::WrongHash},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Damage();
    const Game game = MakeGame();
    test::ServeAs(game.release, game.package);
    Tree kept;
    if (c.cache != Cache::Missing) {
      // Downloads of earlier runs and other packages go, read-only ones too; what is no "*.zip" file stays.
      test::WriteBytes(cache_ + L"\\download-0123456789abcdef0123456789abcdef.zip", "left by a failed run");
      test::WriteBytes(cache_ + L"\\OLDER.ZIP", "an older package");
      ASSERT_TRUE(::SetFileAttributesW((cache_ + L"\\OLDER.ZIP").c_str(), FILE_ATTRIBUTE_READONLY));
      test::WriteBytes(cache_ + L"\\notes.txt", "kept");
      test::MakeDirs(cache_ + L"\\folder.zip");
      kept = {{L"folder.zip/", ""}, {L"notes.txt", "kept"}};
    }
    std::string wrong = game.package;
    wrong.back() ^= 1;
    if (c.cache == Cache::WrongSize) test::WriteBytes(Cached(game), game.package + "x");
    if (c.cache == Cache::WrongHash) test::WriteBytes(Cached(game), wrong);

    const std::optional<Failure> failure = RepairFromServer(game.release);
    ASSERT_FALSE(failure) << failure->what();
    EXPECT_EQ(Sorted(test::Snapshot(version_)), game.installed);
    EXPECT_EQ(test::ListDir(store_.Root + L"\\versions"), std::vector<std::wstring>{L"1.2.3.4"});
    kept.emplace_back(game.release.Sha256 + L".zip", game.package);
    EXPECT_EQ(Sorted(test::Snapshot(cache_)), Sorted(kept));
    EXPECT_EQ(test::RequestsFor(game.release).size(), 1u);
  }
}

TEST_F(Repair, AFailedDownloadLeavesTheDamagedFolderInPlace) {
  struct Case {
    const char* what;
    std::string answer;
    Kind kind;
    const wchar_t* message;
    bool partial;  // a "download-" file stays in the cache
  } const kCases[] = {
      {"the server has no such package", R"({"status": 404})", Kind::None, L"The update server answered 404 Not Found.",
       false},
      {"the body exceeds the signed size", R"({"length": "none", "extra": 70000})", Kind::InvalidData,
       L"Download exceeds the signed size.", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(cache_);
    const Game game = MakeGame();
    test::ServeAs(game.release, game.package, c.answer);
    test::WriteBytes(cache_ + L"\\older.zip", "an older package");
    const Tree before = test::Snapshot(store_.Root);

    const std::optional<Failure> failure = RepairFromServer(game.release);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), c.kind);
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(test::ListDir(store_.Root), (std::vector<std::wstring>{L"cache", L"versions"}));
    EXPECT_EQ(Sorted(test::Snapshot(version_)), Sorted(kDamaged));
    EXPECT_EQ(test::ListDir(store_.Root + L"\\versions"), std::vector<std::wstring>{L"1.2.3.4"});
    const std::vector<std::wstring> cache = test::ListDir(cache_);
    ASSERT_EQ(cache.size(), c.partial ? 2u : 1u);
    if (c.partial) {
      EXPECT_EQ(cache[0].rfind(L"download-", 0), 0u) << WideToUtf8(cache[0]);
    }
    EXPECT_EQ(cache.back(), L"older.zip");
  }
}

TEST_F(Repair, AFailedReinstallationMovesTheDamagedFolderBack) {
  // The package matches its signed hash, but its level file is not the one on the signed list.
  const Game game = MakeGame("level 1ne");
  test::ServeAs(game.release, game.package);

  const std::optional<Failure> failure = RepairFromServer(game.release);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::InvalidData);
  EXPECT_EQ(failure->message(), L"Update contents do not match the signed file list: levels/one.bin (modified)");
  EXPECT_EQ(Sorted(test::Snapshot(version_)), Sorted(kDamaged));
  EXPECT_EQ(test::ListDir(store_.Root + L"\\versions"), std::vector<std::wstring>{L"1.2.3.4"});
  ExpectOnlyTheDownload(game);
}

// Once the version folder is reinstalled, a failure of the clean-up is raised and leaves the download
// under its own name, so the cache never names a package that the sweep could not make the only one.
TEST_F(Repair, AFailureAfterTheReinstallationKeepsTheDownloadAside) {
  struct Case {
    const char* what;
    os::Change refused;  // the first change of this kind whose path ends so fails
    const wchar_t* ending;
    bool broken_left;  // the moved-aside folder stays beside the reinstalled one
  } const kCases[] = {
      {"the moved-aside folder cannot be deleted", os::Change::RemoveFile, L"\\data.win", true},
      {"an older package cannot be swept", os::Change::RemoveFile, L"\\cache\\older.zip", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Damage();
    const Game game = MakeGame();
    test::ServeAs(game.release, game.package);
    test::WriteBytes(cache_ + L"\\older.zip", "an older package");
    bool refused = false;
    const test::WatchDisk watch([&](os::Change change, std::wstring_view path) {
      if (refused || change != c.refused || !path.ends_with(c.ending)) return;
      if (c.broken_left && path.find(L".broken-") == std::wstring_view::npos) return;
      refused = true;
      throw Failure(Kind::IoError, L"Refused by the test.");
    });

    const std::optional<Failure> failure = RepairFromServer(game.release);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::IoError) << failure->what();
    EXPECT_EQ(failure->message(), L"Refused by the test.");
    EXPECT_EQ(Sorted(test::Snapshot(version_)), game.installed);
    const std::vector<std::wstring> versions = test::ListDir(store_.Root + L"\\versions");
    ASSERT_EQ(versions.size(), c.broken_left ? 2u : 1u);
    EXPECT_EQ(versions[0], L"1.2.3.4");
    if (c.broken_left) {
      EXPECT_EQ(versions[1].rfind(L"1.2.3.4.broken-", 0), 0u) << WideToUtf8(versions[1]);
    }
    const std::vector<std::wstring> cache = test::ListDir(cache_);
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[0].rfind(L"download-", 0), 0u) << WideToUtf8(cache[0]);
    EXPECT_EQ(test::ReadBytes(cache_ + L"\\" + cache[0]), game.package);
    EXPECT_EQ(cache[1], L"older.zip");
    EXPECT_EQ(test::ReadBytes(cache_ + L"\\older.zip"), "an older package");
  }
}

// What stands at the version folder's name when the reinstallation fails decides what the repair
// raises: a folder that took the name is kept, and the installation's failure goes on; anything else
// is no folder, so the damaged folder is moved back onto it, and that move's failure is raised.
TEST_F(Repair, WhatTakesTheVersionFolderNameDuringTheReinstallationDecidesTheMoveBack) {
  enum class Item { File, Folder };
  enum class Expected { MoveBackFailure, ListMismatch, RenameFailure };
  struct Case {
    const char* what;
    Item item;          // appears at the version folder's path once the reinstallation has begun
    const char* level;  // the packaged level file; the signed list has "level one"
    bool move_back;     // the repair tries to move the damaged folder back
    Expected expected;
  } const kCases[] = {
      {"a file, then a package whose contents are not the signed ones", Item::File, "level 1ne", true,
       Expected::MoveBackFailure},
      {"a file that the reinstalled folder cannot be renamed onto", Item::File, "level one", true,
       Expected::MoveBackFailure},
      {"a folder, then a package whose contents are not the signed ones", Item::Folder, "level 1ne", false,
       Expected::ListMismatch},
      {"a folder that the reinstalled folder cannot be renamed onto", Item::Folder, "level one", false,
       Expected::RenameFailure},
  };
  // The failures of moving a folder onto a file and onto a folder, as this system words them.
  const test::TempDir scratch;
  test::MakeDirs(scratch / L"folder");
  test::MakeDirs(scratch / L"taken folder");
  test::WriteBytes(scratch / L"taken file", "taken");
  const std::optional<Failure> onto_file =
      test::FailureOf([&] { os::MoveFolder(scratch / L"folder", scratch / L"taken file"); });
  const std::optional<Failure> onto_folder =
      test::FailureOf([&] { os::MoveFolder(scratch / L"folder", scratch / L"taken folder"); });
  ASSERT_TRUE(onto_file && onto_folder);

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Damage();
    const Game game = MakeGame(c.level);
    test::ServeAs(game.release, game.package);
    bool placed = false;
    std::vector<std::wstring> moved;  // the source of every move
    const test::WatchDisk watch([&](os::Change change, std::wstring_view path) {
      if (change == os::Change::Move) moved.emplace_back(path);
      if (placed || change != os::Change::CreateFolder || path.find(L"\\staging-") == std::wstring_view::npos) return;
      placed = true;
      if (c.item == Item::File) {
        test::WriteBytes(version_, "taken");
      } else {
        test::MakeDirs(version_);
      }
    });

    const std::optional<Failure> failure = RepairFromServer(game.release);
    ASSERT_TRUE(placed);
    ASSERT_TRUE(failure);
    if (c.expected == Expected::ListMismatch) {
      EXPECT_EQ(failure->kind(), Kind::InvalidData) << failure->what();
      EXPECT_EQ(failure->message(), L"Update contents do not match the signed file list: levels/one.bin (modified)");
    } else {
      const Failure& expected = c.expected == Expected::MoveBackFailure ? *onto_file : *onto_folder;
      EXPECT_EQ(WideToUtf8(KindName(failure->kind())), WideToUtf8(KindName(expected.kind())));
      EXPECT_EQ(failure->message(), expected.message());
    }

    const std::vector<std::wstring> versions = test::ListDir(store_.Root + L"\\versions");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0], L"1.2.3.4");
    ASSERT_EQ(versions[1].rfind(L"1.2.3.4.broken-", 0), 0u) << WideToUtf8(versions[1]);
    const std::wstring aside = store_.Root + L"\\versions\\" + versions[1];
    EXPECT_EQ(Sorted(test::Snapshot(aside)), Sorted(kDamaged));
    if (c.item == Item::File) {
      EXPECT_EQ(test::ReadBytes(version_), "taken");
    } else {
      EXPECT_TRUE(test::IsDir(version_));
      EXPECT_EQ(test::ListDir(version_), std::vector<std::wstring>{});
    }
    EXPECT_EQ(std::count(moved.begin(), moved.end(), aside), c.move_back ? 1 : 0);
    ExpectOnlyTheDownload(game);
  }
}

TEST_F(Repair, AFailedWriteOfTheDownloadLeavesThePartialFileAndTheDamagedFolder) {
  // Served as it is, larger than one read, so that the first part is on the disk when writing fails.
  std::string package = WideToUtf8(os::TemporarySuffix());
  package.resize(300000, 'p');
  const Release release = test::Serve(package);
  std::wstring download;
  int writes = 0;
  const test::WatchDisk watch([&](os::Change change, std::wstring_view path) {
    if (change == os::Change::NewFile && path.find(L"\\cache\\download-") != std::wstring_view::npos) download = path;
    if (change == os::Change::Write && !download.empty() && ++writes == 2)
      throw Failure(Kind::IoError, L"Refused by the test.");
  });
  const Tree before = test::Snapshot(version_);

  const std::optional<Failure> failure = RepairFromServer(release);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::IoError) << failure->what();
  EXPECT_EQ(failure->message(), L"Refused by the test.");
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(test::Snapshot(version_), before);
  EXPECT_EQ(test::ListDir(store_.Root + L"\\versions"), std::vector<std::wstring>{L"1.2.3.4"});
  const std::vector<std::wstring> cache = test::ListDir(cache_);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache_ + L"\\" + cache[0], download);
  const std::string partial = test::ReadBytes(download);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), package.size());
  EXPECT_EQ(package.compare(0, partial.size(), partial), 0);
}

// The last move names a download that is gone before it asks the system, as every missing file does.
TEST_F(Repair, ADownloadGoneBeforeItsMoveIntoTheCacheIsNamed) {
  const Game game = MakeGame();
  test::ServeAs(game.release, game.package);
  test::WriteBytes(cache_ + L"\\older.zip", "an older package");
  std::wstring download;
  const test::WatchDisk watch([&](os::Change change, std::wstring_view path) {
    if (change == os::Change::NewFile && path.find(L"\\cache\\download-") != std::wstring_view::npos) download = path;
    // The sweep is the step before the move; the download vanishes while it runs.
    if (change == os::Change::RemoveFile && path.ends_with(L"\\cache\\older.zip")) {
      ASSERT_TRUE(::DeleteFileW(download.c_str()));
    }
  });

  const std::optional<Failure> failure = RepairFromServer(game.release);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::FileNotFound) << failure->what();
  EXPECT_EQ(failure->message(), L"Could not find file '" + download + L"'.");
  EXPECT_EQ(Sorted(test::Snapshot(version_)), game.installed);
  EXPECT_EQ(test::ListDir(store_.Root + L"\\versions"), std::vector<std::wstring>{L"1.2.3.4"});
  EXPECT_EQ(test::ListDir(cache_), std::vector<std::wstring>{});
}

}  // namespace
}  // namespace quorvel
