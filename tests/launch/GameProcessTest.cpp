#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "FailureOf.h"
#include "LaunchFixture.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Text.h"
#include "os/Path.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

std::wstring CopyGame(const std::wstring& folder, const std::wstring& name = L"OstmereField.exe") {
  test::MakeDirs(folder);
  const std::wstring exe = test::Join(folder, name);
  EXPECT_TRUE(::CopyFileW(test::BinFile(L"testgame\\v1000\\OstmereField.exe").c_str(), exe.c_str(), TRUE));
  return exe;
}

std::wstring Upper(const std::wstring& text) {
  return ToUpperInvariant(text);
}

// Starts the game and returns once it has recorded its start, so that it is fully loaded.
class RunningGame : public testing::Test {
 protected:
  std::unique_ptr<test::Process> Run(const std::wstring& exe) {
    auto process = std::make_unique<test::Process>(exe, L"--sleep 60000");
    ++started_;
    EXPECT_EQ(test::WaitForRecords(record_, started_).size(), started_);
    return process;
  }

  test::TempDir dir_;
  std::wstring record_ = dir_ / L"record.txt";
  test::RecordTo recording_{record_};
  std::size_t started_ = 0;
  std::wstring root_ = os::FullPath(dir_ / L"game");
  Store store_{root_, std::nullopt};
};

TEST_F(RunningGame, OnlyAProcessFromExactlyThatPathCounts) {
  const std::wstring running = CopyGame(root_ + L"\\versions\\1.0.0.0");
  const std::wstring idle = CopyGame(dir_ / L"copy");
  const std::wstring other_name = CopyGame(dir_ / L"other", L"Other.exe");
  const auto game = Run(running);
  const auto other = Run(other_name);
  struct Case {
    const char* what;
    std::wstring path;
    bool running;
  } const kCases[] = {
      {"the running path", running, true},
      {"the running path in other letter case", Upper(running), true},
      {"the same program name elsewhere", idle, false},
      {"the running path with another extension", root_ + L"\\versions\\1.0.0.0\\OstmereField.com", false},
      {"a running program of another name, by the game's name in its folder", dir_ / L"other\\OstmereField.exe", false},
      {"the other program itself", other_name, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Store::ProcessesAt(c.path), c.running);
  }
  game->Kill();
  ASSERT_TRUE(game->Wait(30s).finished);
  EXPECT_FALSE(Store::ProcessesAt(running));
}

TEST_F(RunningGame, AGameInAnyFolderOfVersionsCounts) {
  struct Case {
    const char* what;
    std::wstring run_from;
    bool running;
    bool hidden = false;
  } const kCases[] = {
      {"the current version", root_ + L"\\versions\\1.0.0.0", true},
      {"an older version", root_ + L"\\versions\\0.9.0.0", true},
      {"a leftover", root_ + L"\\versions\\1.0.0.0.broken-ab12", true},
      {"a hidden folder the store does not know", root_ + L"\\versions\\.odd", true, true},
      {"a copy outside the store", dir_ / L"elsewhere", false},
      {"the store folder itself", root_, false},
      {"a folder below a version", root_ + L"\\versions\\1.0.0.0\\bin", false},
  };
  test::MakeDirs(root_ + L"\\versions\\1.0.0.0");
  test::MakeDirs(root_ + L"\\versions\\empty");
  test::WriteBytes(root_ + L"\\versions\\a file", "x");
  EXPECT_FALSE(store_.GameRunning());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto game = Run(CopyGame(c.run_from));
    if (c.hidden) ::SetFileAttributesW(c.run_from.c_str(), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(store_.GameRunning(), c.running);
    game->Kill();
    ASSERT_TRUE(game->Wait(30s).finished);
  }
}

TEST_F(RunningGame, NoVersionsFolderMeansNoGame) {
  EXPECT_FALSE(store_.GameRunning());
  test::WriteBytes(root_ + L"\\versions", "a file, not a folder");
  EXPECT_FALSE(store_.GameRunning());
}

class GameStart : public testing::Test {
 protected:
  test::TempDir dir_;
  std::wstring record_ = dir_ / L"record.txt";
  test::RecordTo recording_{record_};
};

TEST_F(GameStart, StartsTheGameInItsFolderWithTheSignedArguments) {
  const std::wstring folder = os::FullPath(dir_ / L"versions\\1.0.0.0");
  CopyGame(folder);
  struct Case {
    const char* what;
    std::optional<std::wstring> arguments;
    std::vector<std::wstring> args;
  } const kCases[] = {
      {"the game's arguments", L"-game kob.win", {L"-game", L"kob.win"}},
      {"no arguments", std::nullopt, {}},
      {"empty arguments", L"", {}},
  };
  std::vector<std::wstring> expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Release release;
    release.Version = L"1.0.0.0";
    release.Arguments = c.arguments;
    Store::Start(release, folder);
    expected.push_back(test::GameRecord(folder, c.args));
    EXPECT_EQ(test::WaitForRecords(record_, expected.size()), expected);
  }
}

// The system's text follows our own; an insert in it ("%1" in Windows' and Wine's text for a file that
// is no program) never reaches the box as it stands.
TEST_F(GameStart, AFailedStartNamesTheProgramAndTheFolder) {
  const std::wstring no_program = os::FullPath(dir_ / L"versions\\1.0.0.0");
  const std::wstring not_a_program = os::FullPath(dir_ / L"versions\\1.5.0.0");
  const std::wstring missing_folder = os::FullPath(dir_ / L"versions\\2.0.0.0");
  test::MakeDirs(no_program);
  test::MakeDirs(not_a_program);
  test::WriteBytes(not_a_program + L"\\OstmereField.exe", "a text file, not a program\r\n");
  struct Case {
    const char* what;
    std::wstring folder;
  } const kCases[] = {
      {"no program in the folder", no_program},
      {"a program that is a text file", not_a_program},
      {"no folder", missing_folder},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::optional<Failure> failure = test::FailureOf([&] { Store::Start(Release{}, c.folder); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::None);
    const std::wstring prefix =
        L"The game could not be started (" + c.folder + L"\\OstmereField.exe, in the folder " + c.folder + L"): ";
    ASSERT_EQ(failure->message().substr(0, prefix.size()), prefix);
    const std::wstring system_text = failure->message().substr(prefix.size());
    EXPECT_FALSE(system_text.empty());
    EXPECT_EQ(system_text.find(L'%'), std::wstring::npos) << failure->what();
  }
  EXPECT_FALSE(test::Exists(record_));
}

}  // namespace
}  // namespace quorvel
