#include <gtest/gtest.h>

#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"

namespace quorvel {
namespace {

constexpr wchar_t kGameFolderMissing[] =
    L"The game folder is missing next to Quorvel.exe.\n\nIf you opened the downloaded ZIP, extract it first: "
    L"right-click QuorvelClient.zip, choose Extract All, then run Quorvel.exe from the extracted folder.";
constexpr wchar_t kLinkMessage[] = L"Links are not allowed in game folders: ";

std::wstring MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return L"(no failure)";
}

TEST(StoreLocate, FindsTheStoreBesideOrAboveTheLauncher) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::wstring> folders;  // made before Locate
    std::vector<std::wstring> files;
    std::wstring launcher;              // relative to dir
    std::wstring root;                  // expected, relative to dir; empty: the missing-folder failure
    bool has_launcher_dir;
  } const kCases[] = {
      {"beside game", {L"a/game"}, {}, L"a/Quorvel.exe", L"a/game", true},
      {"in a version folder", {L"b/store/versions/1.0.0.0"}, {}, L"b/store/versions/1.0.0.0/Quorvel.exe", L"b/store",
       false},
      {"parent in capitals", {L"c/s/VERSIONS/1.0.0.0"}, {}, L"c/s/VERSIONS/1.0.0.0/Quorvel.exe", L"c/s", false},
      {"parent capitalised", {L"d/s/Versions/2.0.0.0"}, {}, L"d/s/Versions/2.0.0.0/Quorvel.exe", L"d/s", false},
      {"game folder inside a version folder wins", {L"e/s/versions/1.0.0.0/game"}, {},
       L"e/s/versions/1.0.0.0/Quorvel.exe", L"e/s/versions/1.0.0.0/game", true},
      {"a file named game is no store", {L"f/s/versions/1.0.0.0"}, {L"f/s/versions/1.0.0.0/game"},
       L"f/s/versions/1.0.0.0/Quorvel.exe", L"f/s", false},
      {"parent versions1", {L"g/s/versions1/1.0.0.0"}, {}, L"g/s/versions1/1.0.0.0/Quorvel.exe", L"", false},
      // U+017F upper-cases to S, but only ASCII letters may differ in case.
      {"parent with a long s", {L"j/s/ver\u017Fions/1.0.0.0"}, {}, L"j/s/ver\u017Fions/1.0.0.0/Quorvel.exe", L"",
       false},
      {"a file named game alone", {L"h"}, {L"h/game"}, L"h/Quorvel.exe", L"", false},
      {"nothing", {L"i"}, {}, L"i/Quorvel.exe", L"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& f : c.folders) test::MakeDirs(dir / f);
    for (const auto& f : c.files) test::WriteBytes(dir / f, "x");
    if (c.root.empty()) {
      EXPECT_EQ(MessageOf([&] { Store::Locate(dir / c.launcher); }), kGameFolderMissing);
      continue;
    }
    const Store store = Store::Locate(dir / c.launcher);
    EXPECT_EQ(store.Root, dir / c.root);
    if (c.has_launcher_dir) {
      ASSERT_TRUE(store.LauncherDir);
      EXPECT_EQ(*store.LauncherDir, test::Join(dir.path(), c.launcher.substr(0, c.launcher.rfind(L'/'))));
    } else {
      EXPECT_FALSE(store.LauncherDir);
    }
    EXPECT_EQ(store.Cache(), store.Root + L"\\cache");
  }
}

std::wstring ShortForm(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

TEST(StoreLocate, ExpandsShortNamesOfTheExistingPart) {
  test::TempDir dir;
  const std::wstring beside = dir / L"Ostmere Field Launcher";
  const std::wstring version = dir / L"Ostmere Field Store/versions/1.0.0.0";
  test::MakeDirs(beside + L"\\game");
  test::MakeDirs(version);
  for (const std::wstring& folder : {beside, version}) {
    const std::wstring short_form = ShortForm(folder);
    SCOPED_TRACE(short_form);
    ASSERT_NE(short_form.find(L'~'), std::wstring::npos);
    // The launcher file itself need not exist: only the existing part has a long name to expand.
    const Store store = Store::Locate(short_form + L"\\Quorvel.exe");
    if (folder == beside) {
      EXPECT_EQ(store.Root, beside + L"\\game");
      EXPECT_EQ(store.LauncherDir, beside);
    } else {
      EXPECT_EQ(store.Root, dir / L"Ostmere Field Store");
      EXPECT_FALSE(store.LauncherDir);
    }
  }
}

TEST(StoreLocate, RefusesALinkOnTheWay) {
  test::TempDir dir;
  test::MakeDirs(dir / L"real/game");
  test::MakeDirs(dir / L"real/store/versions/1.0.0.0");
  test::MakeDirs(dir / L"top");
  ASSERT_TRUE(test::MakeLink(dir / L"real/game", dir / L"top/game"));
  ASSERT_TRUE(test::MakeLink(dir / L"real", dir / L"linked"));
  // The guard reports the first link counting upwards from the folder it is given.
  EXPECT_EQ(MessageOf([&] { Store::Locate(dir / L"top/Quorvel.exe"); }), kLinkMessage + (dir / L"top\\game"));
  EXPECT_EQ(MessageOf([&] { Store::Locate(dir / L"linked/store/versions/1.0.0.0/Quorvel.exe"); }),
            kLinkMessage + (dir / L"linked"));
  EXPECT_EQ(MessageOf([&] { Store::Locate(dir / L"linked/Quorvel.exe"); }), kLinkMessage + (dir / L"linked"));
}

TEST(RejectReparse, PassesMissingTailsAndReportsTheLowestLink) {
  test::TempDir dir;
  test::MakeDirs(dir / L"a/b");
  ASSERT_TRUE(test::MakeLink(dir / L"a", dir / L"l1"));
  test::MakeDirs(dir / L"a/inner");
  ASSERT_TRUE(test::MakeLink(dir / L"a/inner", dir / L"a/b/l2"));
  EXPECT_NO_THROW(Store::RejectReparse(dir / L"a/b/not/yet/there.txt"));
  EXPECT_NO_THROW(Store::RejectReparse(dir / L"a/b"));
  EXPECT_EQ(MessageOf([&] { Store::RejectReparse(dir / L"l1/b/missing"); }), kLinkMessage + (dir / L"l1"));
  EXPECT_EQ(MessageOf([&] { Store::RejectReparse(dir / L"l1/b/l2/x"); }), kLinkMessage + (dir / L"l1\\b\\l2"));
}

TEST(RejectReparse, TestsEveryLevelUpToTheRootAndSkipsOnlyMissingOnes) {
  test::TempDir dir;
  test::WriteBytes(dir / L"file.txt", "x");
  struct Case {
    const char* what;
    std::wstring path;
    std::optional<Kind> kind;  // none: the path passes
    std::wstring message;      // checked for InvalidData, our own text
  } const kCases[] = {
      {"missing tail", dir / L"not/yet/there.txt", std::nullopt, L""},
      {"a file used as a folder", dir / L"file.txt/below", std::nullopt, L""},
      // Wine's Z: drive is the host's root folder, which it reports as a link.
      {"the drive root is the last level", L"Z:\\no-such-folder\\x", Kind::InvalidData,
       kLinkMessage + std::wstring(L"Z:\\")},
      {"an invalid name is no absence", dir / L"bad<name/x", Kind::IoError, L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      Store::RejectReparse(c.path);
      EXPECT_FALSE(c.kind) << "passed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind);
      if (c.kind == Kind::InvalidData) {
        EXPECT_EQ(failure.message(), c.message);
      }
    }
  }
}

TEST(RejectReparse, AcceptsPathsLongerThanMaxPath) {
  test::TempDir dir;
  std::wstring deep = dir.path();
  for (int i = 0; i < 8; ++i) deep += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
  test::MakeDirs(deep);
  ASSERT_GT(deep.size(), 300u);
  EXPECT_NO_THROW(Store::RejectReparse(deep + L"\\file.txt"));
  test::MakeDirs(dir / L"x");
  ASSERT_TRUE(test::MakeLink(dir / L"x", deep + L"\\link"));
  EXPECT_EQ(MessageOf([&] { Store::RejectReparse(deep + L"\\link\\y"); }), kLinkMessage + deep + L"\\link");
}

}  // namespace
}  // namespace quorvel
