#include <gtest/gtest.h>
#include <windows.h>

#include "LaunchFixture.h"
#include "MessageBoxDriver.h"
#include "Program.h"
#include "Store.h"
#include "TestSupport.h"
#include "os/Path.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The real Quorvel.exe beside its store; boxes are read and answered by the box driver.
class QuorvelLaunch : public testing::Test {
 protected:
  QuorvelLaunch() { EXPECT_TRUE(::CopyFileW(test::BinFile(L"Quorvel.exe").c_str(), exe_.c_str(), TRUE)); }

  test::TempDir dir_;
  std::wstring exe_ = os::FullPath(dir_ / L"Quorvel.exe");
  std::wstring record_ = dir_ / L"record.txt";
  test::RecordTo recording_{record_};
  Store store_{os::FullPath(dir_ / L"game"), os::FullPath(dir_.path())};
};

TEST_F(QuorvelLaunch, StartsTheGameInItsVersionFolderAndExitsWithZero) {
  std::vector<std::wstring> expected;
  for (const test::StartCase& c : test::kStartCases) {
    SCOPED_TRACE(c.version);
    const test::Installed installed = test::InstallCurrent(store_, dir_.path(), c.version, c.arguments);
    EXPECT_EQ(test::Run(exe_, L"", 60s, dir_.path()), 0u);
    expected.push_back(test::GameRecord(installed.folder, c.args));
    EXPECT_EQ(test::WaitForRecords(record_, expected.size()), expected);
  }
}

TEST_F(QuorvelLaunch, ARunningGameAndADeclinedRepairEndWithZeroAndNoStart) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  {
    test::Process game(installed.folder + L"\\OstmereField.exe", L"--sleep 60000");
    ASSERT_EQ(test::WaitForRecords(record_, 1).size(), 1u);
    test::Process launcher(exe_, L"", dir_.path());
    const auto seen = test::AnswerBox(IDOK, 30s, launcher.id());
    ASSERT_TRUE(seen) << "no box";
    EXPECT_EQ(seen->caption, L"Quorvel");
    EXPECT_EQ(seen->text, L"Quorvel is already running.");
    const test::ProcessResult result = launcher.Wait(30s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 0u);
  }
  test::WriteBytes(installed.folder + L"\\data.win", "changed");
  const auto before = test::Snapshot(dir_ / L"game");
  test::Process launcher(exe_, L"", dir_.path());
  const auto seen = test::AnswerBox(IDCANCEL, 30s, launcher.id());
  ASSERT_TRUE(seen) << "no box";
  EXPECT_EQ(seen->caption, L"Quorvel - repair");
  EXPECT_EQ(seen->text,
            L"Some Quorvel files were changed, added or are missing:\n\ndata.win (modified)\n\nRestore the official "
            L"files now? Modified game files cannot connect to the server.");
  EXPECT_EQ(seen->buttons, (std::vector<std::wstring>{L"OK", L"Cancel"}));
  const test::ProcessResult result = launcher.Wait(30s);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(test::Snapshot(dir_ / L"game"), before);
  EXPECT_EQ(test::WaitForRecords(record_, 1).size(), 1u);
}

// The repair question is asked under the store lock, so a second launcher of the store waits for the
// lock its fixed time, then gives up with the busy message; the first one is not disturbed.
TEST_F(QuorvelLaunch, ASecondLauncherGivesUpWhileTheRepairQuestionIsOpen) {
  const test::Installed installed = test::InstallCurrent(store_, dir_.path());
  test::WriteBytes(installed.folder + L"\\data.win", "changed");
  const auto before = test::Snapshot(dir_ / L"game");
  test::Process asking(exe_, L"", dir_.path());
  ASSERT_TRUE(test::FindBox(30s, asking.id())) << "no repair question";

  const auto second_started = std::chrono::steady_clock::now();
  test::Process second(exe_, L"", dir_.path());
  const auto busy = test::AnswerBox(IDOK, 90s, second.id());
  const auto waited = std::chrono::steady_clock::now() - second_started;
  ASSERT_TRUE(busy) << "no box from the second launcher";
  EXPECT_EQ(busy->caption, L"Quorvel");
  EXPECT_EQ(busy->text, Program::StartupFailureText(L"Another Quorvel launcher is busy. Try again in a moment."));
  EXPECT_GE(waited, 29s);
  const test::ProcessResult second_result = second.Wait(30s);
  ASSERT_TRUE(second_result.finished);
  EXPECT_EQ(second_result.exit_code, 1u);

  const auto question = test::AnswerBox(IDCANCEL, 30s, asking.id());
  ASSERT_TRUE(question);
  EXPECT_EQ(question->caption, L"Quorvel - repair");
  const test::ProcessResult result = asking.Wait(30s);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(test::Snapshot(dir_ / L"game"), before);
  EXPECT_FALSE(test::Exists(record_));
}

}  // namespace
}  // namespace quorvel
