#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>

#include "BridgeFixtures.h"
#include "HandOver.h"

namespace bridge {
namespace {

namespace qt = quorvel::test;
using bridge_test::AppDataLayout;
using bridge_test::CallArgs;
using bridge_test::GameFolder;
using bridge_test::RunGame;
using bridge_test::Upper;
using bridge_test::Utf8;

// The program name and arguments that the Windows splitting rules read from a command line.
std::vector<std::wstring> Split(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> split(parts, parts + count);
  ::LocalFree(parts);
  return split;
}

std::wstring Slashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

TEST(BridgeQuoting, EveryArgumentIsQuotedAndSplitsBackUnchanged) {
  struct Case {
    std::wstring text;
    std::wstring quoted;
  } const kCases[] = {
      {L"", L"\"\""},
      {L"pkg.zip", L"\"pkg.zip\""},
      {L"C:\\Ostmere Downloads\\Paket f\u00fcr \u00c5sa.zip",
       L"\"C:\\Ostmere Downloads\\Paket f\u00fcr \u00c5sa.zip\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\\b\\\\c", L"\"a\\b\\\\c\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"one\\\"quote", L"\"one\\\\\\\"quote\""},
      {L"two\\\\\"quote", L"\"two\\\\\\\\\\\"quote\""},
      {L"C:\\dir\\", L"\"C:\\dir\\\\\""},
      {L"end\\\\\\", L"\"end\\\\\\\\\\\\\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.text));
    const std::wstring quoted = quote_argument(c.text);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(Split(L"x " + quoted), (std::vector<std::wstring>{L"x", c.text}));
  }
}

TEST(BridgeQuoting, ApplyCommandLineHasSevenPiecesAndTheIdInDecimal) {
  struct Case {
    DWORD id;
    const wchar_t* digits;
  } const kCases[] = {{4, L"4"}, {10, L"10"}, {4294967295u, L"4294967295"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(apply_command_line(L"C:\\Game 1\\Quorvel.exe", L"C:\\A\\p q.zip", L"C:\\B\\m.json", c.id),
              std::wstring(L"\"C:\\Game 1\\Quorvel.exe\" --apply --package \"C:\\A\\p q.zip\" --manifest "
                           L"\"C:\\B\\m.json\" --wait-pid ") +
                  c.digits);
  }
}

class BridgeHandOver : public AppDataLayout {
 protected:
  GameFolder game_;
  std::wstring package_ = local_ / L"pkg.zip";
  std::wstring manifest_ = roaming_ / L"release.json";

  bridge_test::GameRun Apply(const std::wstring& package, const std::wstring& manifest,
                             std::wstring_view mode = L"--call") {
    return RunGame(game_.Game(), CallArgs(game_.Bridge(), mode, L"om_update_apply", {package, manifest}));
  }
};

TEST_F(BridgeHandOver, LauncherReceivesTheApplyCommandLineOncePerCall) {
  game_.AddLauncher(L"Quorvel.exe");
  const std::wstring package = local_ / L"Ostmere Downloads/Paket f\u00fcr \u00c5sa 1.zip";
  const std::wstring manifest = roaming_ / L"Sl\u00e4pp \U0001F642/release 2.json";
  qt::WriteBytes(package, "package");
  qt::WriteBytes(manifest, "{}");

  const bridge_test::GameRun run = Apply(package, manifest, L"--call-twice");

  EXPECT_EQ(run.output, (std::vector<std::string>{"double:1", "double:1"}));
  const std::wstring launcher = game_ / L"Quorvel.exe";
  const std::wstring id = std::to_wstring(run.game_id);
  const std::wstring expected_line =
      L"\"" + launcher + L"\" --apply --package \"" + package + L"\" --manifest \"" + manifest + L"\" --wait-pid " + id;
  const std::vector<std::wstring> expected_args = {L"--apply", L"--package",  package, L"--manifest",
                                                   manifest,   L"--wait-pid", id};
  ASSERT_EQ(run.launches.size(), 2u);
  for (const bridge_test::Start& start : run.launches) {
    EXPECT_EQ(start.exe, launcher);
    EXPECT_EQ(start.cwd, game_.path());
    EXPECT_EQ(start.line, expected_line);
    EXPECT_EQ(start.args, expected_args);
    std::vector<std::wstring> split = Split(start.line);
    ASSERT_EQ(split.size(), 8u);
    EXPECT_EQ(split.front(), launcher);
    split.erase(split.begin());
    EXPECT_EQ(split, expected_args);
  }
}

TEST_F(BridgeHandOver, PathsAreHandedOverInTheirNormalisedForm) {
  game_.AddLauncher(L"Quorvel.exe");
  struct Case {
    const wchar_t* label;
    std::wstring package, manifest;
    std::wstring expected_package, expected_manifest;
  } const kCases[] = {
      {L"forward slashes", Slashes(package_), Slashes(manifest_), package_, manifest_},
      {L"dot segments", local_.path() + L"\\deep\\.\\..\\pkg.zip", roaming_.path() + L"\\.\\release.json", package_,
       manifest_},
      {L"other letter case", Upper(package_), manifest_, Upper(package_), manifest_},
      {L"same file twice, any extension", package_, package_, package_, package_},
      {L"both in local, at other depths", local_ / L"deep/er/pkg.zip", package_, local_ / L"deep/er/pkg.zip", package_},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.label));
    const bridge_test::GameRun run = Apply(c.package, c.manifest);
    EXPECT_EQ(run.output, std::vector<std::string>{"double:1"});
    ASSERT_EQ(run.launches.size(), 1u);
    EXPECT_EQ(run.launches[0].args,
              (std::vector<std::wstring>{L"--apply", L"--package", c.expected_package, L"--manifest",
                                         c.expected_manifest, L"--wait-pid", std::to_wstring(run.game_id)}));
  }
}

TEST_F(BridgeHandOver, EitherFileInTheWrongPlaceStartsNothing) {
  game_.AddLauncher(L"Quorvel.exe");
  struct Case {
    const wchar_t* label;
    std::wstring path;
  } const kCases[] = {
      {L"directly in local", direct_local_},
      {L"directly in roaming", direct_roaming_},
      {L"in a sibling sharing the name's beginning", sibling_ / L"pkg.zip"},
      {L"outside both", outside_ / L"pkg.zip"},
      {L"missing", local_ / L"missing.zip"},
      {L"a folder", local_ / L"a-folder.zip"},
      {L"below a folder link", local_ / L"linked/pkg.zip"},
  };
  for (const Case& c : kCases) {
    for (const bool as_package : {true, false}) {
      SCOPED_TRACE(Utf8(c.label) + (as_package ? " as package" : " as manifest"));
      const bridge_test::GameRun run = as_package ? Apply(c.path, manifest_) : Apply(package_, c.path);
      EXPECT_EQ(run.output, std::vector<std::string>{"double:0"});
      EXPECT_TRUE(run.launches.empty());
    }
  }
}

// Texts that fail before any file is looked at, passed the way no command line can carry them: into
// the library loaded in this process.
TEST_F(BridgeHandOver, UnusableTextsAreRefusedBeforeAnyFileIsTested) {
  const HMODULE library = ::LoadLibraryW(qt::BinFile(L"OstmereUpdateLaunch.dll").c_str());
  ASSERT_NE(library, nullptr);
  const auto apply = reinterpret_cast<double (*)(const char*, const char*)>(
      reinterpret_cast<void*>(::GetProcAddress(library, "om_update_apply")));
  ASSERT_NE(apply, nullptr);
  const std::string package = Utf8(package_), manifest = Utf8(manifest_);
  struct Case {
    const char* label;
    std::optional<std::string> text;
  } const kCases[] = {
      {"null", std::nullopt},
      {"empty", ""},
      {"malformed UTF-8", package.substr(0, package.size() - 7) + "\x80.zip"},
      {"relative", "pkg.zip"},
      {"drive-relative", "C:pkg.zip"},
      {"UNC", "\\\\server\\share\\pkg.zip"},
      {"extended-length", "\\\\?\\" + package},
      {"double quote", package + "\""},
      {"line feed", package.substr(0, package.size() - 4) + "\n.zip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const char* text = c.text ? c.text->c_str() : nullptr;
    EXPECT_EQ(apply(text, manifest.c_str()), 0.0);
    EXPECT_EQ(apply(package.c_str(), text), 0.0);
  }
  ::FreeLibrary(library);
}

class BridgeLauncherChoice : public AppDataLayout {
 protected:
  std::wstring package_ = local_ / L"pkg.zip";
  std::wstring manifest_ = roaming_ / L"release.json";
};

TEST_F(BridgeLauncherChoice, QuorvelFirstThenOstmereFieldThenNothing) {
  struct Case {
    const wchar_t* label;
    bool quorvel_file, quorvel_folder, ostmere_field;
    bool library_elsewhere;  // loaded from another folder that holds a "Quorvel.exe" of its own
    const wchar_t* started;  // nullptr: none, and 0.0
  } const kCases[] = {
      {L"both", true, false, true, false, L"Quorvel.exe"},
      {L"only Quorvel.exe", true, false, false, false, L"Quorvel.exe"},
      {L"only Ostmere Field.exe", false, false, true, false, L"Ostmere Field.exe"},
      {L"neither", false, false, false, false, nullptr},
      {L"Quorvel.exe is a folder", false, true, true, false, L"Ostmere Field.exe"},
      {L"Quorvel.exe is a folder, no other", false, true, false, false, nullptr},
      {L"Quorvel.exe only beside the library", false, false, true, true, L"Ostmere Field.exe"},
      {L"nothing beside the game, Quorvel.exe beside the library", false, false, false, true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.label));
    const GameFolder game, library;
    if (c.quorvel_file) game.AddLauncher(L"Quorvel.exe");
    if (c.quorvel_folder) qt::MakeDirs(game / L"Quorvel.exe");
    if (c.ostmere_field) game.AddLauncher(L"Ostmere Field.exe");
    if (c.library_elsewhere) library.AddLauncher(L"Quorvel.exe");
    const bridge_test::GameRun run =
        RunGame(game.Game(), CallArgs(c.library_elsewhere ? library.Bridge() : game.Bridge(), L"--call",
                                      L"om_update_apply", {package_, manifest_}));
    if (!c.started) {
      EXPECT_EQ(run.output, std::vector<std::string>{"double:0"});
      EXPECT_TRUE(run.launches.empty());
      continue;
    }
    EXPECT_EQ(run.output, std::vector<std::string>{"double:1"});
    ASSERT_EQ(run.launches.size(), 1u);
    EXPECT_EQ(run.launches[0].exe, game / c.started);
    EXPECT_TRUE(run.launches[0].line.starts_with(L"\"" + (game / c.started) + L"\" --apply "));
  }
}

TEST_F(BridgeLauncherChoice, LinkAboveTheGameFolderStartsNothing) {
  const GameFolder game({}, L"Ostmere Field");  // ASCII: the link is made by the Unix shell
  game.AddLauncher(L"Quorvel.exe");
  game.AddLauncher(L"Ostmere Field.exe");
  const qt::TempDir links;  // after the game, so that the link goes before its target
  const std::wstring linked = links / L"linked game";
  ASSERT_TRUE(qt::MakeLink(game.path(), linked));

  const bridge_test::GameRun run =
      RunGame(qt::Join(linked, L"OstmereField.exe"),
              CallArgs(game.Bridge(), L"--call", L"om_update_apply", {package_, manifest_}));

  ASSERT_EQ(run.game.exe, qt::Join(linked, L"OstmereField.exe")) << "the game must see its path through the link";
  EXPECT_EQ(run.output, std::vector<std::string>{"double:0"});
  EXPECT_TRUE(run.launches.empty());
}

}  // namespace
}  // namespace bridge
