#include <gtest/gtest.h>

#include "MessageBoxDriver.h"
#include "Program.h"
#include "TestSupport.h"
#include "core/Text.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kGameFolderMissing[] =
    L"The game folder is missing next to Quorvel.exe.\n\nIf you opened the downloaded ZIP, extract it first: "
    L"right-click QuorvelClient.zip, choose Extract All, then run Quorvel.exe from the extracted folder.";

std::wstring BoxText(const std::wstring& message) {
  return L"Quorvel could not start.\n\n" + message + L"\n\nIf this keeps happening, download a fresh copy from " +
         Program::DownloadSite + L".";
}

// Runs Program::Run in-process with the error box answered through the seam.
class StartupFailure : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::vector<std::wstring> shown_;
  std::function<void(const std::wstring&)> saved_ = Program::ShowError;
  void SetUp() override {
    Program::ShowError = [this](const std::wstring& text) { shown_.push_back(text); };
  }
  void TearDown() override { Program::ShowError = saved_; }
};

TEST_F(StartupFailure, TextEndsWithTheDownloadSite) {
  EXPECT_EQ(Program::StartupFailureText(L"X."),
            L"Quorvel could not start.\n\nX.\n\nIf this keeps happening, download a fresh copy from quorvel.invalid.");
}

TEST_F(StartupFailure, MissingStoreIsReportedWhateverTheCommandLine) {
  const std::vector<std::vector<std::wstring>> kCommandLines = {
      {},
      {L"--apply"},
      {L"--bogus"},
      {L"--apply", L"--package", L"C:\\a.zip", L"--manifest", L"C:\\a.json", L"--wait-pid", L"42"},
  };
  for (const auto& args : kCommandLines) {
    SCOPED_TRACE(args.size());
    shown_.clear();
    EXPECT_EQ(Program::Run(dir_ / L"Quorvel.exe", args), 1);
    EXPECT_EQ(shown_, std::vector<std::wstring>{BoxText(kGameFolderMissing)});
  }
}

TEST_F(StartupFailure, CommandLinesThatAreNeitherLaunchNorHandOver) {
  test::MakeDirs(dir_ / L"game");
  struct Case {
    std::vector<std::wstring> args;
    const wchar_t* message;
  } const kCases[] = {
      {{L"--APPLY"}, L"Unknown launcher arguments."},
      {{L"apply"}, L"Unknown launcher arguments."},
      {{L""}, L"Unknown launcher arguments."},
      {{L"--apply"}, L"Invalid update arguments."},
      {{L"--apply", L"--Package", L"a", L"--manifest", L"b", L"--wait-pid", L"1"}, L"Invalid update arguments."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(WideToUtf8(c.args[0]));
    shown_.clear();
    EXPECT_EQ(Program::Run(dir_ / L"Quorvel.exe", c.args), 1);
    EXPECT_EQ(shown_, std::vector<std::wstring>{BoxText(c.message)});
  }
}

// The real Quorvel.exe as its own process, its box read and answered by the box driver.
TEST(QuorvelProcess, WithoutGameFolderShowsTheStartupBoxAndExitsWithOne) {
  test::TempDir dir;
  const std::wstring exe = dir / L"Quorvel.exe";
  ASSERT_TRUE(::CopyFileW(test::BinFile(L"Quorvel.exe").c_str(), exe.c_str(), TRUE));
  for (const wchar_t* args : {L"", L"--apply --package x --manifest y --wait-pid 1", L"--whatever"}) {
    SCOPED_TRACE(WideToUtf8(args));
    test::Process process(exe, args, dir.path());
    const auto seen = test::AnswerBox(IDOK, 30s, process.id());
    ASSERT_TRUE(seen) << "no box";
    const test::ProcessResult result = process.Wait(30s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 1u);
    EXPECT_EQ(seen->caption, L"Quorvel");
    EXPECT_EQ(seen->text, BoxText(kGameFolderMissing));
    EXPECT_EQ(seen->buttons, std::vector<std::wstring>{L"OK"});
    // Which icon is checked in-process (Dialogs tests): Wine does not share icon handles.
    EXPECT_NE(seen->icon, test::BoxIcon::None);
  }
}

TEST(QuorvelProcess, CarriesTheUpdateKeyItWasBuiltWith) {
  HMODULE image = ::LoadLibraryExW(test::BinFile(L"Quorvel.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(image);
  HRSRC found = ::FindResourceW(image, L"UpdateKey", MAKEINTRESOURCEW(10));  // RT_RCDATA
  ASSERT_TRUE(found);
  const auto* data = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
  const std::string key(data, ::SizeofResource(image, found));
  std::wstring pem = Utf8ToWide(QUORVEL_TEST_UPDATE_KEY);
  for (wchar_t& c : pem) c = c == L'/' ? L'\\' : c;
  EXPECT_EQ(key, test::ReadBytes(L"Z:" + pem));
  EXPECT_EQ(key.size(), 178u);
  ::FreeLibrary(image);
}

}  // namespace
}  // namespace quorvel
