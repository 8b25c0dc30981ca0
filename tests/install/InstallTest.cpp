#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "Store.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace quorvel {
namespace {

using Tree = std::vector<std::pair<std::wstring, std::string>>;

constexpr wchar_t kMismatch[] = L"Update contents do not match the signed file list: ";
constexpr wchar_t kVersion[] = L"1.2.3.4";
constexpr char kSigned[] = "{\"signed\":\"document\"}";

struct Listed {
  std::string name;
  std::string bytes;
};

const std::vector<Listed> kGame = {
    {"OstmereField.exe", "the game"},
    {"data.win", std::string(100000, 'w')},
    {"levels/one.bin", "level one"},
    {"levels/deep/two.bin", "level two"},
    {"empty.txt", ""},
};

Release MakeRelease(const std::vector<Listed>& listed, std::string raw = kSigned) {
  Release release;
  release.Raw = std::move(raw);
  release.Version = kVersion;
  FileList files;
  for (const Listed& f : listed) {
    files.Add(Utf8ToWide(f.name),
              FileEntry{Widen(LowerHex(Sha256::Of(f.bytes))), static_cast<std::int64_t>(f.bytes.size())});
  }
  release.Files = std::move(files);
  return release;
}

std::string Package(const std::vector<Listed>& entries) {
  test::ZipWriter zip;
  for (const Listed& e : entries) zip.File(e.name, e.bytes);
  return zip.Bytes();
}

Tree Sorted(Tree tree) {
  std::sort(tree.begin(), tree.end());
  return tree;
}

// What a version folder holds after installing `listed`: its files, their folders and the document.
Tree VersionFolder(const std::vector<Listed>& listed, const std::string& raw = kSigned) {
  Tree tree{{L"verified-release.json", raw}};
  for (const Listed& f : listed) {
    const std::wstring name = Utf8ToWide(f.name);
    tree.emplace_back(name, f.bytes);
    for (std::size_t slash = name.find(L'/'); slash != std::wstring::npos; slash = name.find(L'/', slash + 1)) {
      const std::pair<std::wstring, std::string> folder{name.substr(0, slash + 1), ""};
      if (std::find(tree.begin(), tree.end(), folder) == tree.end()) tree.push_back(folder);
    }
  }
  return Sorted(tree);
}

class Installation : public testing::Test {
 protected:
  Installation() { test::MakeDirs(store_.Root); }

  std::wstring WritePackage(const std::string& bytes) {
    const std::wstring path = dir_ / (L"package-" + std::to_wstring(++packages_) + L".zip");
    test::WriteBytes(path, bytes);
    return path;
  }

  std::optional<Failure> Install(const Release& release, const std::wstring& package) {
    try {
      EXPECT_EQ(store_.Install(release, package), store_.Root + L"\\versions\\" + release.Version);
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  test::TempDir dir_;
  Store store_{dir_ / L"game", std::nullopt};
  std::wstring target_ = dir_ / L"game\\versions\\1.2.3.4";
  int packages_ = 0;
};

TEST_F(Installation, InstallsAFreshVersionThroughAStagingFolder) {
  std::vector<Listed> entries = kGame;
  entries.push_back({"verified-release.json", "the archive's own copy"});
  const std::optional<Failure> failure = Install(MakeRelease(kGame), WritePackage(Package(entries)));
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_EQ(Sorted(test::Snapshot(target_)), VersionFolder(kGame));
  EXPECT_EQ(test::ListDir(store_.Root), std::vector<std::wstring>{L"versions"});
}

TEST_F(Installation, RefusedContentLeavesNeitherVersionNorStagingFolder) {
  auto without = [](const char* name) {
    std::vector<Listed> entries;
    std::copy_if(kGame.begin(), kGame.end(), std::back_inserter(entries),
                 [&](const Listed& e) { return e.name != name; });
    return entries;
  };
  std::vector<Listed> extra = kGame;
  extra.push_back({"levels/cheat.bin", "extra"});
  std::vector<Listed> modified = kGame;
  modified[2].bytes = "level 1ne";
  const std::string game_exe = test::ReadBytes(test::BinFile(L"testgame\\v1000\\OstmereField.exe"));
  Release unlisted;
  unlisted.Raw = kSigned;
  unlisted.Version = kVersion;  // the test game's own version is 1.0.0.0

  struct Case {
    const char* what;
    Release release;
    std::string package;
    std::wstring message;
  } const kCases[] = {
      {"a listed file is missing", MakeRelease(kGame), Package(without("levels/one.bin")),
       kMismatch + std::wstring(L"levels/one.bin (missing)")},
      {"a file is not listed", MakeRelease(kGame), Package(extra),
       kMismatch + std::wstring(L"levels/cheat.bin (not part of the game)")},
      {"a file differs", MakeRelease(kGame), Package(modified), kMismatch + std::wstring(L"levels/one.bin (modified)")},
      {"the game's version differs for a release without a list", unlisted, Package({{"OstmereField.exe", game_exe}}),
       kMismatch + std::wstring(L"OstmereField.exe (wrong version)")},
      {"the archive breaks a rule", MakeRelease(kGame), Package({{"data.win", "a"}, {"levels/nul", "b"}}),
       L"Unsafe archive entry."},
      {"the package is no archive", MakeRelease(kGame), "no archive at all",
       L"End of Central Directory record could not be found."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::optional<Failure> failure = Install(c.release, WritePackage(c.package));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::InvalidData);
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(test::Snapshot(store_.Root), (Tree{{L"versions/", ""}}));
  }

  unlisted.Version = L"1.0.0.0";
  const std::optional<Failure> failure = Install(unlisted, WritePackage(Package({{"OstmereField.exe", game_exe}})));
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_EQ(test::ReadBytes(dir_ / L"game/versions/1.0.0.0/OstmereField.exe"), game_exe);
}

TEST_F(Installation, ReusesAnIntactFolderWithoutOpeningThePackage) {
  ASSERT_FALSE(Install(MakeRelease(kGame), WritePackage(Package(kGame))));
  test::MakeDirs(target_ + L"\\an empty folder is no problem");
  // A hidden document is rewritten in place (Windows refuses to re-create a hidden file).
  const std::wstring document = target_ + L"\\verified-release.json";
  ASSERT_TRUE(::SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::wstring damaged = WritePackage("not an archive");
  const std::optional<Failure> failure = Install(MakeRelease(kGame, "a newer document"), damaged);
  ASSERT_FALSE(failure) << failure->what();
  Tree expected = VersionFolder(kGame, "a newer document");
  expected.emplace_back(L"an empty folder is no problem/", "");
  EXPECT_EQ(Sorted(test::Snapshot(target_)), Sorted(expected));
  EXPECT_TRUE(::GetFileAttributesW(document.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(test::ListDir(store_.Root), std::vector<std::wstring>{L"versions"});
}

TEST_F(Installation, ReinstallsADamagedFolderOfTheSameVersion) {
  struct Case {
    const char* what;
    std::function<void(const std::wstring& folder)> damage;
  } const kCases[] = {
      {"a file modified",
       [](const std::wstring& f) { test::WriteBytes(test::Join(f, L"levels/one.bin"), "level 1ne"); }},
      {"a file added", [](const std::wstring& f) { test::WriteBytes(test::Join(f, L"levels/new.bin"), "new"); }},
      {"a file missing", [](const std::wstring& f) { ::DeleteFileW(test::Join(f, L"data.win").c_str()); }},
      {"a file grown", [](const std::wstring& f) { test::WriteBytes(test::Join(f, L"empty.txt"), "x"); }},
      {"a file replaced by a folder",
       [](const std::wstring& f) {
         ::DeleteFileW(test::Join(f, L"levels/deep/two.bin").c_str());
         test::MakeDirs(test::Join(f, L"levels/deep/two.bin"));
       }},
  };
  const std::wstring package = WritePackage(Package(kGame));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(Install(MakeRelease(kGame), package));
    c.damage(target_);
    const std::optional<Failure> failure = Install(MakeRelease(kGame, "reinstalled"), package);
    ASSERT_FALSE(failure) << failure->what();
    EXPECT_EQ(Sorted(test::Snapshot(target_)), VersionFolder(kGame, "reinstalled"));
    EXPECT_EQ(test::ListDir(store_.Root), std::vector<std::wstring>{L"versions"});
  }
}

TEST_F(Installation, FileAtTheTargetPathFailsAtTheMove) {
  test::WriteBytes(target_, "a file, not a version folder");
  const std::optional<Failure> failure = Install(MakeRelease(kGame), WritePackage(Package(kGame)));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->Is(Kind::IoError)) << failure->what();
  EXPECT_EQ(test::Snapshot(store_.Root),
            (Tree{{L"versions/", ""}, {L"versions/1.2.3.4", "a file, not a version folder"}}));
}

TEST_F(Installation, LinkOnTheTargetsPathFailsBeforeExtracting) {
  struct Case {
    const char* what;
    std::wstring link;  // made a link to a fresh folder of its own; the failure names it
  } const kCases[] = {
      {"the target", L"versions\\1.2.3.4"},
      {"the versions folder", L"versions"},
      {"the store root", L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir real(dir_.path());
    test::TempDir case_dir(dir_.path());
    const Store store{case_dir / L"game", std::nullopt};
    const std::wstring link = c.link.empty() ? store.Root : test::Join(store.Root, c.link);
    test::MakeDirs(store.Root + L"\\versions");
    test::RemoveTree(link);
    test::MakeDirs(test::Join(real.path(), L"inside"));
    ASSERT_TRUE(test::MakeLink(real.path(), link));
    try {
      store.Install(MakeRelease(kGame), WritePackage(Package(kGame)));
      ADD_FAILURE() << "installed through a link";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Kind::InvalidData);
      EXPECT_EQ(failure.message(), L"Links are not allowed in game folders: " + link);
    }
    // Only the versions folder may have been made, inside the link's target.
    for (const auto& [name, bytes] : test::Snapshot(real.path())) {
      EXPECT_TRUE(name == L"inside/" || name == L"versions/") << WideToUtf8(name);
    }
  }
}

}  // namespace
}  // namespace quorvel
