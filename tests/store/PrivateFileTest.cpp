#include <gtest/gtest.h>

#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"

namespace quorvel {
namespace {

constexpr wchar_t kNotLocal[] = L"Update files must be local absolute paths.";
constexpr wchar_t kNotPrivate[] = L"Update files must be inside the game's save folder.";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

std::wstring Slashes(std::wstring text) {
  for (wchar_t& c : text) c = c == L'\\' ? L'/' : c;
  return text;
}

class PrivateFile : public ::testing::Test {
 protected:
  test::TempDir roaming_{test::RoamingAppData()};
  test::TempDir local_{test::LocalAppData()};
  test::TempDir sibling_{test::RoamingAppData() + L"Extra"};  // a name that only begins alike
  test::TempDir outside_{L"C:\\"};
  // Directly in the folders, named after this fixture's own folder so parallel runs never share them.
  std::wstring direct_roaming_ = roaming_.path() + L".zip";
  std::wstring direct_local_ = local_.path() + L".zip";
  void SetUp() override {
    for (const auto& p : {roaming_ / L"Game/Saves/update.zip", local_ / L"update.zip", sibling_ / L"update.zip",
                          outside_ / L"update.zip", direct_roaming_, direct_local_})
      test::WriteBytes(p, "x");
  }
  void TearDown() override {
    ::DeleteFileW(direct_roaming_.c_str());
    ::DeleteFileW(direct_local_.c_str());
  }
};

TEST_F(PrivateFile, AcceptsLocalFilesInsideTheApplicationDataFolders) {
  struct Case {
    const char* what;
    std::wstring given, expected;
  } const kCases[] = {
      {"deep in roaming", roaming_ / L"Game/Saves/update.zip", roaming_ / L"Game/Saves/update.zip"},
      {"in local", local_ / L"update.zip", local_ / L"update.zip"},
      {"directly in roaming", direct_roaming_, direct_roaming_},
      {"directly in local", direct_local_, direct_local_},
      {"forward slashes", Slashes(roaming_ / L"Game/Saves/update.zip"), roaming_ / L"Game/Saves/update.zip"},
      {"dots resolved", roaming_ / L"Game/x/../Saves/./update.zip", roaming_ / L"Game/Saves/update.zip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Store::PrivateFile(c.given), c.expected);
  }
  // Letter case of the typed path does not matter; the result is the path as given.
  const std::wstring lower = Lower(roaming_ / L"Game/Saves/update.zip");
  EXPECT_EQ(Store::PrivateFile(lower), lower);
}

TEST_F(PrivateFile, RefusesEverythingElse) {
  struct Case {
    const char* what;
    std::wstring path;
    const wchar_t* message;
  } const kCases[] = {
      {"relative", L"update.zip", kNotLocal},
      {"relative with folder", L"Saves\\update.zip", kNotLocal},
      {"drive relative", L"C:update.zip", kNotLocal},
      {"rooted without drive", L"\\update.zip", kNotLocal},
      {"UNC", L"\\\\server\\share\\update.zip", kNotLocal},
      {"device namespace", L"\\\\?\\" + (roaming_ / L"Game/Saves/update.zip"), kNotLocal},
      {"empty", L"", kNotLocal},
      {"forward-slash UNC", L"//server/share/update.zip", kNotPrivate},
      {"sibling folder", sibling_ / L"update.zip", kNotPrivate},
      {"outside", outside_ / L"update.zip", kNotPrivate},
      {"a folder", roaming_ / L"Game/Saves", kNotPrivate},
      {"missing file", roaming_ / L"Game/Saves/missing.zip", kNotPrivate},
      {"the folder itself", test::RoamingAppData(), kNotPrivate},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      Store::PrivateFile(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Kind::InvalidData);
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

TEST_F(PrivateFile, RefusesALinkOnTheWay) {
  test::MakeDirs(roaming_ / L"real");
  test::WriteBytes(roaming_ / L"real/update.zip", "x");
  ASSERT_TRUE(test::MakeLink(roaming_ / L"real", roaming_ / L"linked"));
  try {
    Store::PrivateFile(roaming_ / L"linked/update.zip");
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), L"Links are not allowed in game folders: " + (roaming_ / L"linked"));
  }
}

}  // namespace
}  // namespace quorvel
