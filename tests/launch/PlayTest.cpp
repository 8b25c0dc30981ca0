#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>

#include "DiskSteps.h"
#include "FailureOf.h"
#include "LaunchFixture.h"
#include "Program.h"
#include "Store.h"
#include "TestSigner.h"
#include "TestSupport.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Path.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kRepairCaption[] = L"Quorvel - repair";
constexpr wchar_t kQuestionEnd[] =
    L"\n\nRestore the official files now? Modified game files cannot connect to the server.";

struct Question {
  std::wstring text;
  std::wstring caption;
  bool operator==(const Question&) const = default;
};

// A launcher folder with its store and the current version installed; dialogs go through the seam
// and the game records its starts.
class Play : public testing::Test {
 protected:
  void SetUp() override {
    Program::Confirm = [this](const std::wstring& text, const std::wstring& caption) {
      questions_.push_back({text, caption});
      return answer_;
    };
    Program::ShowError = [this](const std::wstring& text) { errors_.push_back(text); };
  }
  void TearDown() override {
    Program::Confirm = saved_confirm_;
    Program::ShowError = saved_error_;
  }

  std::optional<Failure> Run() {
    return test::FailureOf([&] { store_.Play(launcher_); });
  }
  std::wstring Version(const std::wstring& name) const { return root_ + L"\\versions\\" + name; }
  std::vector<std::wstring> Records() const {
    return test::Exists(record_) ? test::WaitForRecords(record_, 0) : std::vector<std::wstring>{};
  }
  // The store lock is free when another thread can take it.
  bool LockIsFree() const {
    return std::async(std::launch::async,
                      [this] {
                        try {
                          store_.Lock();
                          return true;
                        } catch (const Failure&) {
                          return false;
                        }
                      })
        .get();
  }

  test::TempDir dir_;
  std::wstring root_ = os::FullPath(dir_ / L"game");
  std::wstring launcher_ = os::FullPath(dir_ / L"Quorvel.exe");
  std::wstring record_ = dir_ / L"record.txt";
  Store store_{root_, os::FullPath(dir_.path())};
  test::RecordTo recording_{record_};
  bool answer_ = false;
  std::vector<Question> questions_;
  std::vector<std::wstring> errors_;
  std::function<bool(const std::wstring&, const std::wstring&)> saved_confirm_ = Program::Confirm;
  std::function<void(const std::wstring&)> saved_error_ = Program::ShowError;
};

TEST_F(Play, StartsTheGameOfTheCurrentVersionAfterTheCleanup) {
  std::vector<std::wstring> expected;
  for (const test::StartCase& c : test::kStartCases) {
    SCOPED_TRACE(c.version);
    const test::Installed installed = test::InstallCurrent(store_, dir_.path(), c.version, c.arguments);
    test::WriteBytes(launcher_ + L".old", "replaced launcher");
    test::WriteBytes(root_ + L"\\staging-1\\data.win", "unfinished");
    const std::optional<Failure> failure = Run();
    ASSERT_FALSE(failure) << failure->what();
    expected.push_back(test::GameRecord(installed.folder, c.args));
    EXPECT_EQ(test::WaitForRecords(record_, expected.size()), expected);
    EXPECT_FALSE(test::Exists(launcher_ + L".old"));
    EXPECT_FALSE(test::Exists(root_ + L"\\staging-1"));
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(errors_.empty());
  }
  EXPECT_TRUE(LockIsFree());
}

TEST_F(Play, WithoutACurrentVersionOnlyCleansUp) {
  const char* const kPointers[] = {nullptr, R"({"version":"abc"})", R"({"version":"1.0.0.0.0"})"};
  for (const char* pointer : kPointers) {
    SCOPED_TRACE(pointer ? pointer : "no current.json");
    test::WriteBytes(root_ + L"\\versions\\1.0.0.0.broken-1\\data.win", "old");
    if (pointer) test::WriteBytes(root_ + L"\\current.json", pointer);
    test::ExpectFailure([&] { store_.Play(launcher_); }, Kind::InvalidData, L"No installed game version was found.");
    EXPECT_FALSE(test::Exists(root_ + L"\\versions\\1.0.0.0.broken-1"));
  }
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(LockIsFree());
}

TEST_F(Play, ARunningGameOfTheStoreEndsTheLaunchWithABox) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  test::MakeDirs(Version(L"0.9.0.0"));
  ASSERT_TRUE(::CopyFileW(test::BinFile(L"testgame\\v1000\\OstmereField.exe").c_str(),
                          (Version(L"0.9.0.0") + L"\\OstmereField.exe").c_str(), TRUE));
  struct Case {
    const char* what;
    std::wstring running;
    const char* current;
  } const kCases[] = {
      {"the current version's game", installed.folder, "1.0.0.0"},
      {"an older version's game", Version(L"0.9.0.0"), "1.0.0.0"},
      {"a current version whose folder is missing", installed.folder, "2.0.0.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(root_ + L"\\current.json", std::string(R"({"version":")") + c.current + "\"}");
    test::WriteBytes(installed.folder + L"\\data.win", "changed, but not checked");
    const std::size_t before = Records().size();
    test::Process game(c.running + L"\\OstmereField.exe", L"--sleep 60000");
    ASSERT_EQ(test::WaitForRecords(record_, before + 1).size(), before + 1);
    errors_.clear();
    const auto store_before = test::Snapshot(root_);
    const std::optional<Failure> failure = Run();
    ASSERT_FALSE(failure) << failure->what();
    EXPECT_EQ(errors_, std::vector<std::wstring>{L"Quorvel is already running."});
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(test::Snapshot(root_), store_before);
    game.Kill();
    ASSERT_TRUE(game.Wait(30s).finished);
    EXPECT_EQ(Records().size(), before + 1);
  }
}

TEST_F(Play, AGameFromElsewhereDoesNotStopTheLaunch) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  test::TempDir other;
  const std::wstring copy = other / L"OstmereField.exe";
  ASSERT_TRUE(::CopyFileW(test::BinFile(L"testgame\\v1000\\OstmereField.exe").c_str(), copy.c_str(), TRUE));
  test::Process game(copy, L"--sleep 60000");
  ASSERT_EQ(test::WaitForRecords(record_, 1).size(), 1u);
  const std::optional<Failure> failure = Run();
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(test::WaitForRecords(record_, 2).back(), test::GameRecord(installed.folder, {}));
}

TEST_F(Play, DamagedSignedMetadataEndsTheLaunchWithoutAQuestion) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  const std::wstring document = installed.folder + L"\\verified-release.json";
  const std::string signed_bytes = test::ReadBytes(document);
  const test::Installed other = test::InstallCurrent(store_, dir_.path(), "1.0.0.1");
  const std::string other_bytes = test::ReadBytes(other.folder + L"\\verified-release.json");
  store_.SetCurrent(L"1.0.0.0");
  test::WriteBytes(installed.folder + L"\\data.win", "changed");

  std::string altered = signed_bytes;
  std::replace(altered.begin(), altered.end(), 'A', 'B');
  struct Case {
    const char* what;
    std::function<void()> damage;
  } const kCases[] = {
      {"a missing document", [&] { ::DeleteFileW(document.c_str()); }},
      {"an altered document", [&] { test::WriteBytes(document, altered); }},
      {"a document that is no JSON", [&] { test::WriteBytes(document, "not json"); }},
      {"a missing version folder", [&] { test::RemoveTree(installed.folder); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const std::optional<Failure> expected = test::FailureOf([&] { Release::Read(document); });
    ASSERT_TRUE(expected);
    const std::optional<Failure> failure = Run();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), expected->kind());
    EXPECT_EQ(failure->message(), expected->message());
    test::WriteBytes(document, signed_bytes);
  }
  test::WriteBytes(document, other_bytes);
  test::ExpectFailure([&] { store_.Play(launcher_); }, Kind::InvalidData,
                      L"Installed version metadata does not match the signed release.");
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(LockIsFree());
}

TEST_F(Play, ADeclinedRepairChangesNothing) {
  struct Case {
    std::size_t added;
    std::wstring tail;
  } const kCases[] = {
      {0, L""},
      {5, L""},
      {6, L"\n... and 1 more"},
      {39, L"\n... and 34 more"},
  };
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  test::WriteBytes(installed.folder + L"\\data.win", "changed");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.added);
    for (std::size_t i = 0; i < c.added; ++i) {
      test::WriteBytes(installed.folder + L"\\added-" + std::to_wstring(100 + i) + L".txt", "added");
    }
    const std::vector<std::wstring> problems = installed.release.Check(installed.folder);
    ASSERT_EQ(problems.size(), c.added + 1);
    std::wstring listed;
    for (std::size_t i = 0; i < std::min<std::size_t>(problems.size(), 6); ++i) {
      listed += (i ? L"\n" : L"") + problems[i];
    }
    if (c.added == 0) {
      EXPECT_EQ(listed, L"data.win (modified)");
    }
    questions_.clear();
    const auto before = test::Snapshot(dir_.path());
    const std::optional<Failure> failure = Run();
    ASSERT_FALSE(failure) << failure->what();
    EXPECT_EQ(questions_, (std::vector<Question>{{L"Some Quorvel files were changed, added or are missing:\n\n" +
                                                      listed + c.tail + kQuestionEnd,
                                                  kRepairCaption}}));
    EXPECT_EQ(test::Snapshot(dir_.path()), before);
    for (std::size_t i = 0; i < c.added; ++i) {
      ::DeleteFileW((installed.folder + L"\\added-" + std::to_wstring(100 + i) + L".txt").c_str());
    }
  }
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Play, AnAcceptedRepairRestoresTheFilesAndStartsTheGame) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path(), "1.0.0.0", "-game kob.win");
  const auto intact = test::Snapshot(installed.folder);
  test::MakeDirs(store_.Cache());
  ASSERT_TRUE(::CopyFileW((dir_ / L"package-1.0.0.0.zip").c_str(),
                          (store_.Cache() + L"\\" + installed.release.Sha256 + L".zip").c_str(), TRUE));
  test::WriteBytes(installed.folder + L"\\data.win", "changed");
  test::WriteBytes(installed.folder + L"\\cheat.dll", "added");
  ::DeleteFileW((installed.folder + L"\\levels\\one.bin").c_str());
  answer_ = true;
  const std::optional<Failure> failure = Run();
  ASSERT_FALSE(failure) << failure->what();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(test::Snapshot(installed.folder), intact);
  EXPECT_EQ(test::WaitForRecords(record_, 1),
            std::vector<std::wstring>{test::GameRecord(installed.folder, {L"-game", L"kob.win"})});
}

TEST_F(Play, AFailedRepairEndsTheLaunchAndReleasesTheLock) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  const std::wstring document = installed.folder + L"\\verified-release.json";
  const std::string signed_bytes = test::ReadBytes(document);
  const std::string package = test::ReadBytes(dir_ / L"package-1.0.0.0.zip");
  // The same package, signed with a list that names other bytes for the level file: the cached
  // package passes its test, and the reinstallation from it fails on the list.
  std::vector<test::FileRow> rows;
  for (const test::GameFile& f : test::GameFiles()) {
    const std::string listed = f.name == "levels/one.bin" ? "level 1ne" : f.bytes;
    rows.push_back({f.name, LowerHex(Sha256::Of(listed)), static_cast<std::int64_t>(listed.size())});
  }
  const std::string other_list = test::SignedRelease({.version = "1.0.0.0",
                                                      .sha256 = LowerHex(Sha256::Of(package)),
                                                      .bytes = static_cast<std::int64_t>(package.size()),
                                                      .arguments = std::nullopt,
                                                      .files = rows});
  const std::wstring cached = store_.Cache() + L"\\" + installed.release.Sha256 + L".zip";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    Kind kind;
    std::wstring message;
  } const kCases[] = {
      // The repair cannot even make room for a download.
      {"a file where the cache folder belongs",
       [&] {
         test::WriteBytes(installed.folder + L"\\data.win", "changed");
         test::WriteBytes(store_.Cache(), "not a folder");
       },
       [&] { ASSERT_TRUE(::DeleteFileW(store_.Cache().c_str())); }, Kind::IoError,
       os::SystemMessage(ERROR_ALREADY_EXISTS)},
      {"a reinstallation that does not match the signed list",
       [&] {
         test::WriteBytes(document, other_list);
         test::WriteBytes(cached, package);
       },
       [&] { test::WriteBytes(document, signed_bytes); }, Kind::InvalidData,
       L"Update contents do not match the signed file list: levels/one.bin (modified)"},
  };
  answer_ = true;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    questions_.clear();
    errors_.clear();
    const auto before = test::Snapshot(dir_.path());

    const std::optional<Failure> failure = Run();
    ASSERT_TRUE(failure);
    EXPECT_EQ(WideToUtf8(KindName(failure->kind())), WideToUtf8(KindName(c.kind))) << failure->what();
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(Program::Run(launcher_, {}), 1);
    EXPECT_EQ(errors_, std::vector<std::wstring>{Program::StartupFailureText(c.message)});

    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_EQ(test::Snapshot(dir_.path()), before);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(LockIsFree());
    c.undo();
  }
}

// The self-update runs between the check and the game's start: the top-level launcher is replaced
// before the game starts, and a failure of the update ends the launch without a game.
TEST_F(Play, BringsTheLauncherUpToDateBeforeTheGameStarts) {
  std::vector<test::GameFile> files = test::GameFiles();
  files.push_back({"Quorvel.exe", "the released launcher"});
  const test::Installed installed = test::InstallCurrent(store_, dir_.path(), "1.0.0.0", std::nullopt, files);
  const std::wstring game = installed.folder + L"\\OstmereField.exe";
  test::WriteBytes(launcher_, "the running launcher");
  std::vector<std::wstring> changed;  // the self-update's changes of the launcher folder
  bool game_seen = false;
  {
    const test::WatchDisk watch([&](os::Change change, std::wstring_view path) {
      if (!path.starts_with(launcher_)) return;
      changed.push_back(test::ChangeName(change) + (L" " + std::wstring(path.substr(launcher_.size()))));
      game_seen = game_seen || test::Exists(record_) || Store::ProcessesAt(game);
    });
    const std::optional<Failure> failure = Run();
    ASSERT_FALSE(failure) << failure->what();
  }
  EXPECT_EQ(changed, (std::vector<std::wstring>{L"new-file .new", L"move ", L"move .new"}));
  EXPECT_FALSE(game_seen);
  EXPECT_EQ(test::ReadBytes(launcher_), "the released launcher");
  EXPECT_EQ(test::ReadBytes(launcher_ + L".old"), "the running launcher");
  EXPECT_FALSE(test::Exists(launcher_ + L".new"));
  EXPECT_EQ(test::WaitForRecords(record_, 1), std::vector<std::wstring>{test::GameRecord(installed.folder, {})});

  // The replaced launcher still runs from its backup, which therefore can be neither deleted by the
  // clean-up nor replaced by the next backup.
  test::WriteBytes(launcher_, "the running launcher");
  ASSERT_TRUE(
      ::CopyFileW(test::BinFile(L"testgame\\v1000\\OstmereField.exe").c_str(), (launcher_ + L".old").c_str(), FALSE));
  test::Process still_running(launcher_ + L".old", L"--sleep 60000");
  ASSERT_EQ(test::WaitForRecords(record_, 2).size(), 2u);
  const auto before = test::Snapshot(dir_.path());
  const std::wstring message = L"Could not delete '" + launcher_ + L".old': " + os::SystemMessage(ERROR_ACCESS_DENIED);

  const std::optional<Failure> failure = Run();
  ASSERT_TRUE(failure);
  EXPECT_EQ(WideToUtf8(KindName(failure->kind())), "AccessDenied") << failure->what();
  EXPECT_EQ(failure->message(), message);
  EXPECT_EQ(Program::Run(launcher_, {}), 1);
  EXPECT_EQ(errors_, std::vector<std::wstring>{Program::StartupFailureText(message)});
  EXPECT_EQ(test::Snapshot(dir_.path()), before);
  EXPECT_EQ(test::WaitForRecords(record_, 2).size(), 2u);
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(LockIsFree());
}

}  // namespace
}  // namespace quorvel
