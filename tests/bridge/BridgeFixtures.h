#pragma once
// Fixtures of the bridge's tests: a game folder (the test game as "OstmereField.exe" with the bridge
// beside it), a run of the game in a job of its own so that a test can wait until the game and every
// launcher it started have ended, the starts that the recording launchers wrote, and a layout of real
// files in and around the user's application-data folders. Failures to set up throw
// std::runtime_error.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace bridge_test {

std::string Utf8(std::wstring_view text);
std::wstring Wide(std::string_view text);
std::wstring Upper(std::wstring text);  // ASCII letters only, enough for the test paths

// One start as the test game recorded it.
struct Start {
  std::wstring exe, cwd, line;
  std::vector<std::wstring> args;
};

class GameFolder {
 public:
  explicit GameFolder(const std::wstring& parent = {}, std::wstring_view name = L"Ostmere Field \u00f6");
  const std::wstring& path() const noexcept { return path_; }
  std::wstring operator/(std::wstring_view name) const { return quorvel::test::Join(path_, name); }
  std::wstring Game() const { return *this / L"OstmereField.exe"; }
  std::wstring Bridge() const { return *this / L"OstmereUpdateLaunch.dll"; }
  // Puts a recording copy of the test game beside the game under `name`.
  void AddLauncher(std::wstring_view name) const;

 private:
  quorvel::test::TempDir dir_;
  std::wstring path_;
};

// The arguments of the test game for one call of the bridge's export: mode "--call" or a variant.
std::wstring CallArgs(const std::wstring& bridge, std::wstring_view mode, std::wstring_view export_name,
                      const std::vector<std::wstring>& args = {});

// A game process with its stdin and stdout on pipes, in a job of its own, every start recorded.
class GameProcess {
 public:
  GameProcess(const std::wstring& game, const std::wstring& args, const std::wstring& cwd = {});
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;
  DWORD id() const noexcept { return id_; }
  // The next line of output without its line end; "" once the output has ended.
  std::string ReadLine();
  // One line on the game's stdin.
  void Cue();
  // The rest of the output, once the game and everything it started have ended.
  std::vector<std::string> Finish();
  // Every start recorded since the game was created, in order; valid after Finish.
  std::vector<Start> Starts() const;

 private:
  struct Closer {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
  };
  using Owned = std::unique_ptr<void, Closer>;
  bool Fill();
  quorvel::test::TempDir records_;
  std::wstring record_file_;
  Owned job_, port_, process_, input_, output_;
  DWORD id_ = 0;
  std::string pending_;
  bool ended_ = false;
};

struct GameRun {
  DWORD game_id = 0;
  std::vector<std::string> output;
  std::vector<Start> launches;  // starts of programs other than the game itself
  Start game;                   // the game's own start
};

GameRun RunGame(const std::wstring& game, const std::wstring& args, const std::wstring& cwd = {});

// Real files in and around the application-data folders:
//   local_/pkg.zip, local_/deep/er/pkg.zip, local_/a-folder.zip/ (a folder), local_/linked -> outside_
//   (a folder link), roaming_/release.json, sibling_/pkg.zip (in "LocalLow", beside "Local"),
//   outside_/pkg.zip (the temporary folder, outside both), and one file directly in each known folder.
class AppDataLayout : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  quorvel::test::TempDir outside_;  // first, so that the link into it goes before it does
  quorvel::test::TempDir local_{quorvel::test::LocalAppData()};
  quorvel::test::TempDir roaming_{quorvel::test::RoamingAppData()};
  quorvel::test::TempDir sibling_{quorvel::test::LocalAppData() + L"Low"};
  const std::wstring direct_local_ = local_.path() + L".zip";
  const std::wstring direct_roaming_ = roaming_.path() + L".json";
};

}  // namespace bridge_test
