#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "FailureOf.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Text.h"
#include "os/Handle.h"
#include "os/Path.h"

namespace quorvel {
namespace {

using Tree = std::vector<std::pair<std::wstring, std::string>>;

Tree Sorted(Tree tree) {
  std::sort(tree.begin(), tree.end());
  return tree;
}

// A launcher folder with its store; paths in the tests are relative to the launcher folder.
class Cleanup : public testing::Test {
 protected:
  void Write(const std::wstring& name, const std::string& bytes = "x") { test::WriteBytes(dir_ / name, bytes); }
  void Folder(const std::wstring& name) { test::MakeDirs(dir_ / name); }
  void Attributes(const std::wstring& name, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW((dir_ / name).c_str(), attributes));
  }
  // Opened without delete sharing, as a running program or a reader holds a file.
  os::UniqueFile Hold(const std::wstring& name) {
    os::UniqueFile file(
        ::CreateFileW((dir_ / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file);
    return file;
  }
  std::optional<Failure> Run() {
    return test::FailureOf([&] { store_.Cleanup(launcher_); });
  }

  test::TempDir dir_;
  std::wstring launcher_ = os::FullPath(dir_ / L"Quorvel.exe");
  Store store_{os::FullPath(dir_ / L"game"), os::FullPath(dir_.path())};
};

TEST_F(Cleanup, RemovesTheLeftoversAndKeepsEverythingElse) {
  for (const wchar_t* name :
       {L"Quorvel.exe", L"Quorvel.exe.old", L"Quorvel.exe.older", L"Quorvel.exe.new", L"Quorvel.exe.newer",
        L"game/staging-file", L"game/versions/1.0.0.0/OstmereField.exe", L"game/versions/1.0.0.0/x.broken-1/a",
        L"game/versions/a.broken-file", L"game/cache/package.zip", L"game/cache/download-1", L"game/cache/DOWNLOAD-2",
        L"game/cache/Download-", L"game/cache/hidden-download", L"game/cache/deeper/download-3",
        L"game/staging-1a2b/data.win", L"game/staging-1a2b/levels/one.bin",
        L"game/versions/2.0.0.0.broken-ab/data.win"}) {
    Write(name);
  }
  for (const wchar_t* name : {L"game/STAGING-x", L"game/staging-", L"game/hidden-staging", L"game/x.broken-1",
                              L"game/versions/1.0.0.0.BROKEN-cd", L"game/versions/.broken-", L"game/versions/staging-1",
                              L"game/cache/download-folder"}) {
    Folder(name);
  }
  ASSERT_TRUE(::MoveFileW((dir_ / L"game/hidden-staging").c_str(), (dir_ / L"game/staging-hidden").c_str()));
  Attributes(L"game/staging-hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(::MoveFileW((dir_ / L"game/cache/hidden-download").c_str(), (dir_ / L"game/cache/download-h").c_str()));
  Attributes(L"game/cache/download-h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  const std::optional<Failure> failure = Run();
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_EQ(Sorted(test::Snapshot(dir_.path())), Sorted({
                                                     {L"Quorvel.exe", "x"},
                                                     {L"Quorvel.exe.older", "x"},
                                                     {L"Quorvel.exe.newer", "x"},
                                                     {L"game/", ""},
                                                     {L"game/staging-file", "x"},
                                                     {L"game/x.broken-1/", ""},
                                                     {L"game/versions/", ""},
                                                     {L"game/versions/1.0.0.0/", ""},
                                                     {L"game/versions/1.0.0.0/OstmereField.exe", "x"},
                                                     {L"game/versions/1.0.0.0/x.broken-1/", ""},
                                                     {L"game/versions/1.0.0.0/x.broken-1/a", "x"},
                                                     // moved back: no folder had its version's name
                                                     {L"game/versions/2.0.0.0/", ""},
                                                     {L"game/versions/2.0.0.0/data.win", "x"},
                                                     {L"game/versions/a.broken-file", "x"},
                                                     {L"game/versions/staging-1/", ""},
                                                     {L"game/cache/", ""},
                                                     {L"game/cache/package.zip", "x"},
                                                     {L"game/cache/deeper/", ""},
                                                     {L"game/cache/deeper/download-3", "x"},
                                                     {L"game/cache/download-folder/", ""},
                                                 }));
}

TEST_F(Cleanup, MissingFoldersSkipTheirSteps) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    Tree left;
  } const kCases[] = {
      {"no store folder", {L"Quorvel.exe.old", L"staging-1/a"}, {{L"staging-1/", ""}, {L"staging-1/a", "x"}}},
      {"no versions and no cache folder", {L"Quorvel.exe.old", L"game/staging-1/a"}, {{L"game/", ""}}},
      {"only a cache folder",
       {L"game/cache/download-1", L"game/cache/keep"},
       {{L"game/", ""}, {L"game/cache/", ""}, {L"game/cache/keep", "x"}}},
      {"a file where the versions folder would be",
       {L"game/versions", L"game/cache/download-1"},
       {{L"game/", ""}, {L"game/cache/", ""}, {L"game/versions", "x"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const std::wstring& name : c.files) Write(name);
    const std::optional<Failure> failure = Run();
    EXPECT_FALSE(failure) << failure->what();
    EXPECT_EQ(Sorted(test::Snapshot(dir_.path())), Sorted(c.left));
    for (const std::wstring& name : test::ListDir(dir_.path())) test::RemoveTree(dir_ / name);
  }
}

TEST_F(Cleanup, ALeftoverInUseStaysUntilTheNextRun) {
  Write(L"Quorvel.exe.old");
  Write(L"game/staging-1/held.bin");
  Write(L"game/staging-1/free.bin");
  Write(L"game/staging-2/free.bin");
  Write(L"game/versions/1.0.0.0/data.win");
  Write(L"game/versions/1.0.0.0.broken-1/held.bin");
  Write(L"game/cache/download-held");
  Write(L"game/cache/download-free");
  {
    const os::UniqueFile old = Hold(L"Quorvel.exe.old");
    const os::UniqueFile staging = Hold(L"game/staging-1/held.bin");
    const os::UniqueFile broken = Hold(L"game/versions/1.0.0.0.broken-1/held.bin");
    const os::UniqueFile download = Hold(L"game/cache/download-held");
    const std::optional<Failure> failure = Run();
    ASSERT_FALSE(failure) << failure->what();
    EXPECT_EQ(Sorted(test::Snapshot(dir_.path())), Sorted({
                                                       {L"Quorvel.exe.old", "x"},
                                                       {L"game/", ""},
                                                       {L"game/staging-1/", ""},
                                                       {L"game/staging-1/held.bin", "x"},
                                                       {L"game/versions/", ""},
                                                       {L"game/versions/1.0.0.0/", ""},
                                                       {L"game/versions/1.0.0.0/data.win", "x"},
                                                       {L"game/versions/1.0.0.0.broken-1/", ""},
                                                       {L"game/versions/1.0.0.0.broken-1/held.bin", "x"},
                                                       {L"game/cache/", ""},
                                                       {L"game/cache/download-held", "x"},
                                                   }));
  }
  const std::optional<Failure> failure = Run();
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_EQ(Sorted(test::Snapshot(dir_.path())), Sorted({{L"game/", ""},
                                                         {L"game/versions/", ""},
                                                         {L"game/versions/1.0.0.0/", ""},
                                                         {L"game/versions/1.0.0.0/data.win", "x"},
                                                         {L"game/cache/", ""}}));
}

// The launcher's own leftovers go even when read-only, so none of them can end every later launch.
TEST_F(Cleanup, ReadOnlyLeftoversGo) {
  const wchar_t* const kReadOnly[] = {L"Quorvel.exe.old", L"Quorvel.exe.new", L"game/staging-1/levels/one.bin",
                                      L"game/versions/1.0.0.0.broken-1/one.bin", L"game/cache/download-1"};
  Write(L"game/versions/1.0.0.0/data.win");
  for (const wchar_t* name : kReadOnly) {
    Write(name);
    Attributes(name, FILE_ATTRIBUTE_READONLY);
  }
  const std::optional<Failure> failure = Run();
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_EQ(Sorted(test::Snapshot(dir_.path())), Sorted({{L"game/", ""},
                                                         {L"game/versions/", ""},
                                                         {L"game/versions/1.0.0.0/", ""},
                                                         {L"game/versions/1.0.0.0/data.win", "x"},
                                                         {L"game/cache/", ""}}));
}

// A repair stopped between moving the damaged folder aside and putting the reinstalled one in its
// place leaves only the moved-aside folder: it goes back, so the launch finds its version again.
TEST_F(Cleanup, PutsAMovedAsideFolderBackWhenItsNameIsFree) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    Tree left;  // below game/versions
  } const kCases[] = {
      {"only the moved-aside folder",
       {L"1.0.0.0.broken-1/data.win", L"1.0.0.0.broken-1/levels/one.bin"},
       {},
       {{L"1.0.0.0/", ""}, {L"1.0.0.0/data.win", "x"}, {L"1.0.0.0/levels/", ""}, {L"1.0.0.0/levels/one.bin", "x"}}},
      {"an empty moved-aside folder", {}, {L"1.0.0.0.Broken-2"}, {{L"1.0.0.0/", ""}}},
      {"the version folder is there",
       {L"1.0.0.0/data.win", L"1.0.0.0.broken-1/old.bin"},
       {},
       {{L"1.0.0.0/", ""}, {L"1.0.0.0/data.win", "x"}}},
      {"a file has the version's name", {L"1.0.0.0", L"1.0.0.0.broken-1/old.bin"}, {}, {{L"1.0.0.0", "x"}}},
      {"nothing before the marker", {L".broken-1/old.bin"}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const std::wstring& name : c.files) Write(L"game/versions/" + name);
    for (const std::wstring& name : c.folders) Folder(L"game/versions/" + name);
    const std::optional<Failure> failure = Run();
    EXPECT_FALSE(failure) << failure->what();
    EXPECT_EQ(Sorted(test::Snapshot(dir_ / L"game/versions")), Sorted(c.left));
    test::RemoveTree(dir_ / L"game");
  }
}

TEST_F(Cleanup, OfSeveralMovedAsideFoldersOfOneVersionTheFirstListedGoesBack) {
  for (const wchar_t* suffix : {L"b", L"a", L"c"}) {
    Write(L"game/versions/1.0.0.0.broken-" + std::wstring(suffix) + L"/" + suffix);
  }
  std::vector<std::wstring> listed;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((dir_ / L"game/versions/*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    if (found.cFileName[0] != L'.') listed.push_back(found.cFileName);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  ASSERT_EQ(listed.size(), 3u);
  const std::wstring first = listed.front().substr(listed.front().size() - 1);

  const std::optional<Failure> failure = Run();
  ASSERT_FALSE(failure) << failure->what();
  EXPECT_EQ(test::Snapshot(dir_ / L"game/versions"), (Tree{{L"1.0.0.0/", ""}, {L"1.0.0.0/" + first, "x"}}));
}

// A linked "versions" or "cache" folder, or a link named like a leftover, is not the launcher's: nothing
// behind it is listed, moved or deleted, read-only files included.
TEST_F(Cleanup, SkipsLinkedFoldersAndLeavesWhatTheyPointToAsItWas) {
  test::TempDir outside;
  const Tree kTarget = {{L"1.0.0.0.broken-1/", ""},       {L"1.0.0.0.broken-1/family-photo.jpg", "photo"},
                        {L"download-taxes.pdf", "taxes"}, {L"read-only.txt", "ro"},
                        {L"staging-notes/", ""},          {L"staging-notes/n.txt", "n"}};
  for (const auto& [name, bytes] : kTarget) {
    if (!name.ends_with(L"/")) test::WriteBytes(outside / name, bytes);
  }
  ASSERT_TRUE(::SetFileAttributesW((outside / L"read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  for (const wchar_t* link : {L"game/versions", L"game/cache", L"game/staging-link"}) {
    SCOPED_TRACE(WideToUtf8(link));
    Folder(L"game");
    ASSERT_TRUE(test::MakeLink(outside.path(), dir_ / link));
    const std::optional<Failure> failure = Run();
    EXPECT_FALSE(failure) << failure->what();
    EXPECT_EQ(Sorted(test::Snapshot(outside.path())), Sorted(kTarget));
    EXPECT_TRUE(test::Exists(dir_ / link));
    test::RemoveTree(dir_ / L"game");
  }
  ::SetFileAttributesW((outside / L"read-only.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace quorvel
