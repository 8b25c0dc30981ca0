#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "CheckSupport.h"
#include "core/Failure.h"
#include "core/Release.h"

namespace quorvel {
namespace {

using Problems = std::vector<std::wstring>;

struct Listed {
  std::wstring name;
  std::string bytes;  // written to disk under `name`; the list entry is made from them
};

// A version folder that holds exactly its listed files, the stored release document and empty
// folders; cases change the disk or the list and compare the problem list.
class VersionFolder : public ::testing::Test {
 public:  // the cases of a table change the folder through these
  test::TempDir dir_;
  test::TempDir outside_;
  std::vector<Listed> listed_ = Baseline();
  // Overrides the listed size of one entry (the digest stays that of its bytes).
  std::map<std::wstring, std::int64_t> listed_size_;

  // Deliberately not in walk or alphabetical order, so the order of " (missing)" items shows.
  static std::vector<Listed> Baseline() {
    return {
        {L"OstmereField.exe", "MZ stand-in"},
        {L"music/theme.ogg", std::string(2000, 'm')},
        {L"data.win", std::string(3000, 'd')},
        {L"data/levels/a.bin", "level a"},
        {L"empty.dat", ""},
        {L"data/levels/b.bin", "level b"},
    };
  }

  void SetUp() override {
    for (const Listed& file : listed_) test::WriteBytes(dir_ / file.name, file.bytes);
    test::WriteBytes(dir_ / L"verified-release.json", "whatever the stored document holds");
    test::MakeDirs(dir_ / L"saves");
    test::MakeDirs(dir_ / L"data/empty/deeper");
    test::WriteBytes(outside_ / L"data.win", std::string(3000, 'd'));
  }

  // Back to the intact folder, for the next case of a table.
  void Reset() {
    test::RemoveTree(dir_.path());
    listed_ = Baseline();
    listed_size_.clear();
    SetUp();
  }

  Release MakeRelease() const {
    Release release;
    release.Version = L"1.0.0.0";
    release.Files.emplace();
    for (const Listed& file : listed_) {
      const auto size = listed_size_.find(file.name);
      release.Files->Add(
          file.name,
          FileEntry{test::IndependentSha256(file.bytes),
                    size != listed_size_.end() ? size->second : static_cast<std::int64_t>(file.bytes.size())});
    }
    return release;
  }

  Problems Check() const { return MakeRelease().Check(dir_.path()); }

  void Write(const std::wstring& name, std::string_view bytes) { test::WriteBytes(dir_ / name, bytes); }
  void Remove(const std::wstring& name) { ASSERT_TRUE(::DeleteFileW((dir_ / name).c_str())) << ::GetLastError(); }
  void ListAs(const std::wstring& key, const std::wstring& spelling) {
    for (Listed& file : listed_)
      if (file.name == key) file.name = spelling;
  }
};

TEST_F(VersionFolder, IntactFolderWithStoredDocumentAndEmptyFoldersHasNoProblem) {
  ASSERT_TRUE(
      ::SetFileAttributesW((dir_ / L"data/levels/b.bin").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(Check(), Problems{});
}

TEST_F(VersionFolder, EachDeviationGivesItsOneItem) {
  struct Case {
    const char* what;
    std::function<void(VersionFolder&)> change;
    Problems expected;
  };
  const Case kCases[] = {
      {"one byte changed, same size",
       [](VersionFolder& f) { f.Write(L"data/levels/a.bin", "level A"); },
       {L"data/levels/a.bin (modified)"}},
      {"one byte longer",
       [](VersionFolder& f) { f.Write(L"data.win", std::string(3001, 'd')); },
       {L"data.win (modified)"}},
      {"listed empty file no longer empty",
       [](VersionFolder& f) { f.Write(L"empty.dat", "x"); },
       {L"empty.dat (modified)"}},
      {"a file the list does not name",
       [](VersionFolder& f) { f.Write(L"notes.txt", "n"); },
       {L"notes.txt (not part of the game)"}},
      {"a hidden system file the list does not name",
       [](VersionFolder& f) {
         f.Write(L"data/desktop.ini", "[x]");
         ASSERT_TRUE(::SetFileAttributesW((f.dir_ / L"data/desktop.ini").c_str(),
                                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
       },
       {L"data/desktop.ini (not part of the game)"}},
      {"the stored document's name in a subfolder",
       [](VersionFolder& f) { f.Write(L"docs/verified-release.json", "{}"); },
       {L"docs/verified-release.json (not part of the game)"}},
      {"the stored document spelled otherwise",
       [](VersionFolder& f) {
         f.Remove(L"verified-release.json");
         f.Write(L"Verified-Release.JSON", "{}");
       },
       {}},
      {"a listed file missing", [](VersionFolder& f) { f.Remove(L"music/theme.ogg"); }, {L"music/theme.ogg (missing)"}},
      {"the list names the stored document",
       [](VersionFolder& f) {
         f.listed_.push_back({L"verified-release.json", "whatever the stored document holds"});
       },
       {L"verified-release.json (missing)"}},
      {"disk spells a listed file otherwise",
       [](VersionFolder& f) {
         f.Remove(L"data.win");
         f.Write(L"Data.WIN", std::string(3000, 'd'));
       },
       {}},
      {"disk spells a listed file otherwise and it differs",
       [](VersionFolder& f) {
         f.Remove(L"data.win");
         f.Write(L"Data.WIN", std::string(3000, 'D'));
       },
       {L"Data.WIN (modified)"}},
      {"the list spells a file otherwise",
       [](VersionFolder& f) { f.ListAs(L"data/levels/a.bin", L"Data/LEVELS/A.bin"); },
       {}},
      {"the list spells a missing file otherwise",
       [](VersionFolder& f) {
         f.ListAs(L"music/theme.ogg", L"Music/Theme.OGG");
         f.Remove(L"music/theme.ogg");
       },
       {L"Music/Theme.OGG (missing)"}},
      {"a listed file replaced by a link",
       [](VersionFolder& f) {
         f.Remove(L"data.win");
         ASSERT_TRUE(test::MakeLink(f.outside_.path(), f.dir_ / L"data.win"));
       },
       {L"data.win (link)", L"data.win (missing)"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reset();
    c.change(*this);
    EXPECT_EQ(Check(), c.expected);
  }
}

TEST_F(VersionFolder, ItemsComeFolderByFolderBreadthFirstThenMissingInListOrder) {
  Write(L"notes.txt", "n");
  Write(L"data/data.bak", "b");
  Write(L"music/cover.png", "c");
  Write(L"data/levels/a.bin", "level A");
  Write(L"music/live/intro.ogg", "i");
  Remove(L"empty.dat");
  Remove(L"music/theme.ogg");
  const Problems problems = Check();
  ASSERT_EQ(problems.size(), 7u) << ::testing::PrintToString(problems);
  EXPECT_EQ(problems[0], L"notes.txt (not part of the game)");
  // Within a level the order is the file system's; across levels it is fixed.
  EXPECT_EQ(
      std::set<std::wstring>(problems.begin() + 1, problems.begin() + 3),
      (std::set<std::wstring>{L"data/data.bak (not part of the game)", L"music/cover.png (not part of the game)"}));
  EXPECT_EQ(std::set<std::wstring>(problems.begin() + 3, problems.begin() + 5),
            (std::set<std::wstring>{L"data/levels/a.bin (modified)", L"music/live/intro.ogg (not part of the game)"}));
  EXPECT_EQ(problems[1].starts_with(L"data/"), problems[3].starts_with(L"data/"))
      << "subfolders are walked in the order in which they were met";
  EXPECT_EQ(problems[5], L"music/theme.ogg (missing)");
  EXPECT_EQ(problems[6], L"empty.dat (missing)");
}

TEST_F(VersionFolder, LinkedSubfoldersAreReportedAndNeverEntered) {
  ASSERT_TRUE(test::MakeLink(outside_.path(), dir_ / L"mods"));
  ASSERT_TRUE(test::MakeLink(dir_.path(), dir_ / L"data/loop"));  // leads back to the folder itself
  EXPECT_EQ(Check(), (Problems{L"mods (link)", L"data/loop (link)"}));
}

TEST_F(VersionFolder, WrongSizeIsReportedWithoutReadingTheFile) {
  test::HeldFile held(dir_ / L"data.win", L"--share -");
  const auto read = test::FailureOf([&] { Release::HashFile(dir_ / L"data.win"); });
  ASSERT_TRUE(read) << "the held file can still be read";
  ASSERT_EQ(read->kind(), Kind::IoError);

  listed_size_[L"data.win"] = 3001;
  EXPECT_EQ(Check(), Problems{L"data.win (modified)"});

  // Of the right size it must be hashed, and the refused read ends the check.
  listed_size_.clear();
  const auto check = test::FailureOf([&] { Check(); });
  ASSERT_TRUE(check);
  EXPECT_EQ(check->kind(), Kind::IoError);
}

TEST_F(VersionFolder, MissingFolderFails) {
  const auto failure = test::FailureOf([&] { MakeRelease().Check(dir_ / L"absent"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::DirectoryNotFound);
}

constexpr wchar_t kWrongVersion[] = L"OstmereField.exe (wrong version)";

TEST(GameVersion, WithoutFileListOnlyTheGameExecutablesVersionCounts) {
  struct Case {
    const char* what;
    const wchar_t* program;  // folder under bin/ that holds an OstmereField.exe; nullptr: a text file
    const wchar_t* version;
    bool intact;
  } const kCases[] = {
      {"FileVersion equal", L"testgame/v1000", L"1.0.0.0", true},
      {"FileVersion of another version", L"testgame/v1000", L"1.0.0.1", false},
      {"FileVersion with a trailing blank", L"testgame/trailing-blank", L"1.0.0.0", false},
      {"FileVersion with commas", L"testgame/commas", L"1.0.0.0", false},
      {"no version resource", L"testgame/none", L"1.0.0.0", false},
      {"not an executable", nullptr, L"1.0.0.0", false},
      {"the translation table's string table first", L"versioned/translated", L"1.0.0.0", true},
      {"not the usual table when translated", L"versioned/translated", L"9.9.9.9", false},
      {"untranslated table: 040904B0 before 040904E4", L"versioned/untranslated-table", L"1.0.0.0", true},
      {"untranslated table: the later fallback loses", L"versioned/untranslated-table", L"2.0.0.0", false},
      {"no translation table", L"versioned/no-translation", L"1.0.0.0", true},
      {"an empty FileVersion is passed over", L"versioned/empty-first", L"1.0.0.0", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder;
    const std::wstring game = folder / L"OstmereField.exe";
    if (c.program) {
      ASSERT_TRUE(
          ::CopyFileW(test::BinFile(std::wstring(c.program) + L"/OstmereField.exe").c_str(), game.c_str(), TRUE));
    } else {
      test::WriteBytes(game, "not a program");
    }
    test::WriteBytes(folder / L"extra/unlisted.bin", "no other file is looked at");
    Release release;
    release.Version = c.version;
    EXPECT_EQ(release.Check(folder.path()), c.intact ? Problems{} : Problems{kWrongVersion});
  }
}

TEST(GameVersion, WithoutFileListTheGameExecutableMustExist) {
  test::TempDir folder;
  Release release;
  release.Version = L"1.0.0.0";
  const std::wstring game = folder / L"OstmereField.exe";
  for (const bool as_folder : {false, true}) {
    SCOPED_TRACE(as_folder ? "a folder of its name" : "nothing of its name");
    if (as_folder) test::MakeDirs(game);
    const auto failure = test::FailureOf([&] { release.Check(folder.path()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::FileNotFound);
    EXPECT_EQ(failure->message(), L"Could not find file '" + game + L"'.");
  }
}

}  // namespace
}  // namespace quorvel
