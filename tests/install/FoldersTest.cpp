#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>

#include "CheckSupport.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Folders.h"
#include "os/Path.h"

namespace quorvel {
namespace {

using Tree = std::vector<std::pair<std::wstring, std::string>>;

void MakeTree(const std::wstring& root, const Tree& items) {
  for (const auto& [name, bytes] : items) {
    if (name.ends_with(L'/')) {
      test::MakeDirs(test::Join(root, name.substr(0, name.size() - 1)));
    } else {
      test::WriteBytes(test::Join(root, name), bytes);
    }
  }
}

// Names directly in a folder in the order in which the file system lists them.
std::vector<std::wstring> ListingOrder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW(test::Join(folder, L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return names;
}

const Tree kContent = {{L"a.txt", "a"}, {L"sub/", ""}, {L"sub/b.txt", "b"}};

TEST(MoveFolder, RenamesOntoAFreeNameAndNeverReplaces) {
  test::TempDir dir;
  struct Case {
    const char* what;
    Tree before;      // besides "from", which holds kContent
    std::wstring to;  // relative to the case's folder
    std::optional<Kind> kind;
  } const kCases[] = {
      {"free name", {}, L"moved", std::nullopt},
      {"into another folder", {{L"other/", ""}}, L"other/moved", std::nullopt},
      {"onto an empty folder", {{L"taken/", ""}}, L"taken", Kind::IoError},
      {"onto a folder with files", {{L"full/x", "x"}}, L"full", Kind::IoError},
      {"onto a file", {{L"file", "f"}}, L"file", Kind::IoError},
      {"below a missing folder", {}, L"missing/moved", Kind::DirectoryNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir here(dir.path());
    MakeTree(here / L"from", kContent);
    MakeTree(here.path(), c.before);
    const Tree before = test::Snapshot(here.path());
    const std::optional<Failure> failure = test::FailureOf([&] { os::MoveFolder(here / L"from", here / c.to); });
    if (!c.kind) {
      EXPECT_FALSE(failure) << failure->what();
      EXPECT_FALSE(test::Exists(here / L"from"));
      EXPECT_EQ(test::Snapshot(here / c.to), kContent);
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), *c.kind) << failure->what();
    EXPECT_EQ(test::Snapshot(here.path()), before);
  }
}

TEST(MoveFolder, RefusesAMissingSourceAndAnotherDrive) {
  test::TempDir dir;
  const std::optional<Failure> missing = test::FailureOf([&] { os::MoveFolder(dir / L"absent", dir / L"moved"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), Kind::DirectoryNotFound);

  const std::wstring elsewhere = test::BinDir() + L"\\moved-across-drives";
  if (towupper(elsewhere[0]) == towupper(dir.path()[0])) GTEST_SKIP() << "the temporary folder and bin/ share a drive";
  MakeTree(dir / L"from", kContent);
  const std::optional<Failure> drive = test::FailureOf([&] { os::MoveFolder(dir / L"from", elsewhere); });
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->kind(), Kind::IoError);
  EXPECT_EQ(drive->message(), L"A folder cannot be moved to another drive: " + elsewhere);
  EXPECT_EQ(test::Snapshot(dir / L"from"), kContent);
  EXPECT_FALSE(test::Exists(elsewhere));
}

TEST(DeleteTree, RemovesEverythingItCanAndRaisesTheFirstFailureAtTheEnd) {
  test::TempDir dir;
  const std::wstring deep = std::wstring(60, L'd') + L"/" + std::wstring(60, L'e') + L"/" + std::wstring(60, L'f') +
                            L"/" + std::wstring(60, L'g') + L"/" + std::wstring(60, L'h');
  struct Case {
    const char* what;
    Tree items;
    std::vector<std::wstring> read_only;
    std::vector<std::wstring> hidden_system;
    std::optional<Kind> kind;
    Tree left;  // what remains of the folder; nothing at all when the delete succeeds
  } const kCases[] = {
      {"empty folder", {}, {}, {}, std::nullopt, {}},
      {"files, folders and empty folders",
       {{L"a.txt", "a"}, {L"b/", ""}, {L"c/d/e.txt", "e"}, {L"c/f/", ""}, {L"c/g.bin", "g"}},
       {},
       {},
       std::nullopt,
       {}},
      {"hidden and system files", {{L"h.txt", "h"}, {L"s/s.txt", "s"}}, {}, {L"h.txt", L"s/s.txt"}, std::nullopt, {}},
      {"paths beyond 260 characters", {{deep + L"/long.txt", "long"}}, {}, {}, std::nullopt, {}},
      // Every tree removed is the launcher's own: read-only files inside do not keep it.
      {"read-only files",
       {{L"r1", "1"}, {L"sub/r2", "2"}, {L"sub/w", "w"}, {L"z/z.txt", "z"}},
       {L"r1", L"sub/r2"},
       {},
       std::nullopt,
       {}},
      {"read-only, hidden and system at once", {{L"all.txt", "a"}}, {L"all.txt"}, {L"all.txt"}, std::nullopt, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::wstring folder = dir / Widen(c.what);
    test::MakeDirs(folder);
    MakeTree(folder, c.items);
    for (const auto& name : c.read_only)
      ASSERT_TRUE(::SetFileAttributesW((L"\\\\?\\" + test::Join(folder, name)).c_str(), FILE_ATTRIBUTE_READONLY));
    for (const auto& name : c.hidden_system) {
      const std::wstring path = L"\\\\?\\" + test::Join(folder, name);
      ASSERT_TRUE(::SetFileAttributesW(
          path.c_str(), ::GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    }
    const std::optional<Failure> failure = test::FailureOf([&] { os::DeleteTree(folder); });
    if (!c.kind) {
      EXPECT_FALSE(failure) << failure->what();
      EXPECT_FALSE(test::Exists(folder));
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), *c.kind) << failure->what();
    EXPECT_EQ(test::Snapshot(folder), c.left);
  }
}

// A folder's subfolders are each done whole, in listing order, before the next: a failure deep in the
// first one comes before a failure near the top of the second, and the failure names its file.
TEST(DeleteTree, RaisesTheFirstFailureOfADepthFirstPass) {
  test::TempDir dir;
  const std::wstring tree = dir / L"tree";
  test::MakeDirs(test::Join(tree, L"one"));
  test::MakeDirs(test::Join(tree, L"two"));
  const std::vector<std::wstring> order = ListingOrder(tree);
  ASSERT_EQ(order.size(), 2u);
  const std::wstring deep = order[0] + L"/deep/held.txt";
  const std::wstring shallow = order[1] + L"/held.txt";
  test::WriteBytes(test::Join(tree, deep), "d");
  test::WriteBytes(test::Join(tree, shallow), "h");
  // No delete sharing: each deletion meets a sharing violation.
  test::HeldFile held_deep(test::Join(tree, deep), L"--share r");
  test::HeldFile held_shallow(test::Join(tree, shallow), L"--share r");

  const std::optional<Failure> failure = test::FailureOf([&] { os::DeleteTree(tree); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::IoError) << failure->what();
  const std::wstring named = L"Could not delete '" + os::FullPath(test::Join(tree, deep)) + L"': ";
  EXPECT_EQ(failure->message().substr(0, named.size()), named);
  EXPECT_EQ(
      test::Snapshot(tree),
      (Tree{{order[0] + L"/", ""}, {order[0] + L"/deep/", ""}, {deep, "d"}, {order[1] + L"/", ""}, {shallow, "h"}}));
}

TEST(DeleteTree, TakesAFileOnItsOwnAndRefusesAMissingPath) {
  test::TempDir dir;
  test::WriteBytes(dir / L"single.txt", "x");
  os::DeleteTree(dir / L"single.txt");
  EXPECT_FALSE(test::Exists(dir / L"single.txt"));
  const std::optional<Failure> missing = test::FailureOf([&] { os::DeleteTree(dir / L"absent"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), Kind::DirectoryNotFound);
}

// Wine cannot remove a link by itself (it acts on the target, or refuses), so this asserts only
// what must hold everywhere: nothing is removed through a link.
TEST(DeleteTree, NeverFollowsALink) {
  test::TempDir dir;
  const Tree outside = {{L"precious.txt", "keep me"}, {L"more/deep.txt", "me too"}};
  MakeTree(dir / L"outside", outside);
  MakeTree(dir / L"tree", {{L"a.txt", "a"}, {L"sub/b.txt", "b"}});
  ASSERT_TRUE(test::MakeLink(dir / L"outside", dir / L"tree/sub/link"));
  ASSERT_TRUE(test::MakeLink(dir / L"outside", dir / L"top-link"));
  // A read-only file behind the link keeps its attribute too.
  ASSERT_TRUE(::SetFileAttributesW((dir / L"outside/precious.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  const Tree before = test::Snapshot(dir / L"outside");

  test::FailureOf([&] { os::DeleteTree(dir / L"tree"); });
  EXPECT_EQ(test::Snapshot(dir / L"outside"), before);
  EXPECT_FALSE(test::Exists(dir / L"tree/a.txt"));
  EXPECT_FALSE(test::Exists(dir / L"tree/sub/b.txt"));

  test::FailureOf([&] { os::DeleteTree(dir / L"top-link"); });
  EXPECT_EQ(test::Snapshot(dir / L"outside"), before);
  EXPECT_EQ(::GetFileAttributesW((dir / L"outside/precious.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
}

}  // namespace
}  // namespace quorvel
