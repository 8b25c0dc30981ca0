#include <gtest/gtest.h>

#include <optional>

#include "BridgeFixtures.h"
#include "PathChecks.h"

namespace bridge {
namespace {

using bridge_test::AppDataLayout;
using bridge_test::Upper;
using bridge_test::Utf8;

using BridgePathGuard = AppDataLayout;
using BridgeAppDataFolder = AppDataLayout;
using BridgeAcceptedFile = AppDataLayout;

constexpr char kSmile[] = "\xF0\x9F\x99\x82";  // outside the Basic Multilingual Plane: two UTF-16 units

TEST(BridgeConversion, Utf8TextBecomesUtf16OrNothing) {
  struct Case {
    const char* label;
    std::optional<std::string> text;  // none: a null pointer
    std::wstring expected;
  } const kCases[] = {
      {"null", std::nullopt, L""},
      {"empty", "", L""},
      {"plain path", "C:\\Users\\player\\pkg.zip", L"C:\\Users\\player\\pkg.zip"},
      {"two-byte letters", "Paket f\xC3\xBCr \xC3\x85sa", L"Paket f\u00fcr \u00c5sa"},
      {"four-byte character", kSmile, L"\U0001F642"},
      {"lone continuation byte", "a\x80z", L""},
      {"cut-off sequence", "a\xC3", L""},
      {"overlong encoding", "\xC0\xAF", L""},
      {"32,767 units", std::string(32767, 'a'), std::wstring(32767, L'a')},
      {"32,768 units", std::string(32768, 'a'), L""},
      {"32,767 units ending in a pair", std::string(32765, 'a') + kSmile, std::wstring(32765, L'a') + L"\U0001F642"},
      {"32,768 units ending in a pair", std::string(32766, 'a') + kSmile, L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(utf8_to_wide(c.text ? c.text->c_str() : nullptr), c.expected);
  }
}

TEST(BridgePathNormalisation, DrivePathsAreResolvedAndEverythingElseRejected) {
  struct Case {
    const wchar_t* label;
    std::wstring path;
    std::wstring expected;  // "" for a rejection
  } const kCases[] = {
      {L"plain", L"C:\\Games\\Ostmere\\pkg.zip", L"C:\\Games\\Ostmere\\pkg.zip"},
      {L"forward slashes", L"C:/Games/Ostmere/pkg.zip", L"C:\\Games\\Ostmere\\pkg.zip"},
      {L"dot segments", L"C:\\Games\\.\\Other\\..\\Ostmere\\pkg.zip", L"C:\\Games\\Ostmere\\pkg.zip"},
      {L"dot-dot above the root", L"C:\\Games\\..\\..\\pkg.zip", L"C:\\pkg.zip"},
      {L"trailing backslashes", L"C:\\Games\\Ostmere\\\\\\", L"C:\\Games\\Ostmere"},
      {L"drive root", L"C:\\", L"C:\\"},
      {L"drive root with a slash", L"C:/", L"C:\\"},
      {L"32,767 units", L"C:\\" + std::wstring(32764, L'a'), L"C:\\" + std::wstring(32764, L'a')},
      {L"32,768 units", L"C:\\" + std::wstring(32765, L'a'), L""},
      {L"empty", L"", L""},
      {L"two characters", L"C:", L""},
      {L"drive-relative", L"C:pkg.zip", L""},
      {L"relative", L"Games\\pkg.zip", L""},
      {L"rooted without drive", L"\\Games\\pkg.zip", L""},
      {L"UNC", L"\\\\server\\share\\pkg.zip", L""},
      {L"UNC with slashes", L"//server/share/pkg.zip", L""},
      {L"extended-length", L"\\\\?\\C:\\Games\\pkg.zip", L""},
      {L"double quote", L"C:\\Games\\\"pkg\".zip", L""},
      {L"carriage return", L"C:\\Games\\pkg\r.zip", L""},
      {L"line feed", L"C:\\Games\\pkg\n.zip", L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.label));
    EXPECT_EQ(normalize_absolute_path(c.path), c.expected);
  }
}

TEST_F(BridgePathGuard, WantsTheKindAndNoLinkUpToTheRoot) {
  struct Case {
    const wchar_t* label;
    std::wstring path;
    bool want_folder;
    bool expected;
  } const kCases[] = {
      {L"file as a file", local_ / L"pkg.zip", false, true},
      {L"file as a folder", local_ / L"pkg.zip", true, false},
      {L"folder as a folder", local_.path(), true, true},
      {L"folder as a file", local_ / L"a-folder.zip", false, false},
      {L"file anywhere", outside_ / L"pkg.zip", false, true},
      {L"missing file", local_ / L"missing.zip", false, false},
      {L"missing folder on the way", local_ / L"missing/pkg.zip", false, false},
      {L"folder link itself", local_ / L"linked", true, false},
      {L"file below a folder link", local_ / L"linked/pkg.zip", false, false},
      {L"drive root as a folder", L"C:\\", true, true},
      {L"drive root as a file", L"C:\\", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.label));
    EXPECT_EQ(path_chain_is_plain(c.path, c.want_folder), c.expected);
  }
}

TEST_F(BridgeAppDataFolder, MustBeAProperPlainSubFolder) {
  struct Case {
    const wchar_t* label;
    std::wstring folder;
    bool expected;
  } const kCases[] = {
      {L"sub-folder of local", local_.path(), true},
      {L"deeper in local", local_ / L"deep/er", true},
      {L"sub-folder of roaming", roaming_.path(), true},
      {L"other letter case", Upper(local_.path()), true},
      {L"local folder itself", quorvel::test::LocalAppData(), false},
      {L"roaming folder itself", quorvel::test::RoamingAppData(), false},
      {L"sibling sharing the name's beginning", sibling_.path(), false},
      {L"outside both", outside_.path(), false},
      {L"missing", local_ / L"missing", false},
      {L"folder link", local_ / L"linked", false},
      {L"file where a folder is wanted", local_ / L"pkg.zip", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.label));
    EXPECT_EQ(is_inside_app_data(c.folder), c.expected);
  }
}

TEST_F(BridgeAcceptedFile, LiesInASubFolderOfAnAppDataFolder) {
  struct Case {
    const wchar_t* label;
    std::wstring path;
    bool expected;
  } const kCases[] = {
      {L"in a sub-folder of local", local_ / L"pkg.zip", true},
      {L"deeper in local", local_ / L"deep/er/pkg.zip", true},
      {L"in a sub-folder of roaming", roaming_ / L"release.json", true},
      {L"other letter case", Upper(local_ / L"pkg.zip"), true},
      {L"directly in local", direct_local_, false},
      {L"directly in roaming", direct_roaming_, false},
      {L"in a sibling sharing the name's beginning", sibling_ / L"pkg.zip", false},
      {L"outside both", outside_ / L"pkg.zip", false},
      {L"missing", local_ / L"missing.zip", false},
      {L"folder where a file is wanted", local_ / L"a-folder.zip", false},
      {L"below a folder link", local_ / L"linked/pkg.zip", false},
      {L"empty", L"", false},
      {L"without a folder", L"pkg.zip", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.label));
    EXPECT_EQ(is_accepted_input_file(c.path), c.expected);
  }
}

}  // namespace
}  // namespace bridge
