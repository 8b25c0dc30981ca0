#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CheckSupport.h"
#include "DiskSteps.h"
#include "FailureOf.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"

namespace quorvel {
namespace {

using Tree = std::vector<std::pair<std::wstring, std::string>>;

constexpr wchar_t kQuorvel[] = L"Quorvel.exe";
constexpr wchar_t kOstmere[] = L"Ostmere Field.exe";
constexpr char kNewQuorvel[] = "the released Quorvel.exe";
constexpr char kNewOstmere[] = "the released Ostmere Field.exe";
// Stands for the bytes of the running executable in the tables below.
constexpr char kRunning[] = "<running>";
constexpr wchar_t kResult[] = L"result.txt";

std::string RunningBytes() {
  return test::ReadBytes(test::BinFile(L"testgame\\v1000\\OstmereField.exe"));
}

// A launcher folder with the store "game" beside the launcher, one version folder holding the
// released launcher copies, and the launcher itself: a copy of the test game that really runs from
// its file while it is brought up to date.
class LauncherFolder {
 public:
  LauncherFolder() {
    store_.Root = launcher_dir_ / L"game";
    store_.LauncherDir = launcher_dir_.path();
    test::WriteBytes(test::Join(version_folder_, kQuorvel), kNewQuorvel);
    test::WriteBytes(test::Join(version_folder_, kOstmere), kNewOstmere);
  }

  std::wstring Launcher(const std::wstring& name) const { return launcher_dir_ / name; }

  // Places the running copy under `name` and starts it.
  std::wstring StartLauncher(const std::wstring& name) {
    const std::wstring path = Launcher(name);
    test::WriteBytes(path, running_);
    running_processes_.push_back(std::make_unique<test::Process>(path, L"--sleep 60000"));
    return path;
  }

  // Runs the self-updating stand-in from `launcher` with these file-list arguments; it writes kResult.
  std::optional<DWORD> RunUpdater(const std::wstring& launcher, const std::wstring& entries) const {
    return test::Run(launcher, test::Quote(launcher_dir_.path()) + L" " + test::Quote(version_folder_) + L" " +
                                   test::Quote(Launcher(kResult)) + L" " + entries);
  }

  bool LauncherStillRuns() {
    return std::all_of(running_processes_.begin(), running_processes_.end(),
                       [](const auto& process) { return !process->Wait(std::chrono::milliseconds(0)).finished; });
  }

  // The files directly in the launcher folder, sorted; the running bytes shown as kRunning.
  Tree LauncherFiles() const {
    Tree files;
    for (const std::wstring& name : test::ListDir(launcher_dir_.path())) {
      if (test::IsDir(launcher_dir_ / name)) continue;
      const std::string bytes = test::ReadBytes(launcher_dir_ / name);
      files.emplace_back(name, bytes == running_ ? kRunning : bytes);
    }
    return files;
  }

  // Entries with the digest of the running file (`current`) or of the version folder's copy.
  Release MakeRelease(const std::map<std::wstring, bool>& current) const {
    Release release;
    release.Version = L"1.0.0.0";
    FileList files;
    for (const auto& [name, same] : current) {
      const std::string bytes = same ? running_ : test::ReadBytes(test::Join(version_folder_, name));
      files.Add(name, FileEntry{test::IndependentSha256(bytes), static_cast<std::int64_t>(bytes.size())});
    }
    files.Add(L"OstmereField.exe", FileEntry{std::wstring(64, L'0'), 1});
    release.Files = std::move(files);
    return release;
  }

  const std::string running_ = RunningBytes();
  test::TempDir launcher_dir_;
  const std::wstring version_folder_ = launcher_dir_ / L"game\\versions\\1.0.0.0";
  Store store_;
  std::unique_ptr<test::WatchDisk> watch_;
  // Declared last so that every holder ends before the folder is removed.
  std::unique_ptr<test::HeldFile> held_;
  std::vector<std::unique_ptr<test::Process>> running_processes_;
};

TEST(SelfUpdate, BringsTheLauncherBesideTheStoreUpToDate) {
  struct Case {
    const char* what;
    std::wstring launcher;
    std::map<std::wstring, bool> listed;  // name -> the entry matches the running file
    Tree before;                          // files placed beside the launcher first
    Tree after;
  };
  const Case kCases[] = {
      {"a changed launcher is moved aside and replaced",
       kQuorvel,
       {{kQuorvel, false}},
       {},
       {{L"Quorvel.exe", kNewQuorvel}, {L"Quorvel.exe.old", kRunning}}},
      {"a current launcher is left alone",
       kQuorvel,
       {{kQuorvel, true}, {kOstmere, false}},
       {},
       {{L"Quorvel.exe", kRunning}}},
      {"an earlier backup gives way to the new one",
       kQuorvel,
       {{kQuorvel, false}},
       {{L"Quorvel.exe.old", "an older launcher"}},
       {{L"Quorvel.exe", kNewQuorvel}, {L"Quorvel.exe.old", kRunning}}},
      {"a list without the launcher changes nothing", kQuorvel, {{kOstmere, false}}, {}, {{L"Quorvel.exe", kRunning}}},
      {"a launcher under a third name keeps its name and gets the Quorvel.exe content",
       L"My Launcher.exe",
       {{kQuorvel, false}, {kOstmere, false}},
       {},
       {{L"My Launcher.exe", kNewQuorvel}, {L"My Launcher.exe.old", kRunning}}},
      {"Quorvel.exe never looks at an Ostmere Field.exe beside it",
       kQuorvel,
       {{kQuorvel, false}, {kOstmere, false}},
       {{L"Ostmere Field.exe", "an old second launcher"}},
       {{L"Ostmere Field.exe", "an old second launcher"},
        {L"Quorvel.exe", kNewQuorvel},
        {L"Quorvel.exe.old", kRunning}}},
      {"the second name in capitals is replaced from its own copy and places Quorvel.exe",
       L"OSTMERE FIELD.EXE",
       {{kQuorvel, false}, {kOstmere, false}},
       {},
       {{L"OSTMERE FIELD.EXE", kNewOstmere}, {L"OSTMERE FIELD.EXE.old", kRunning}, {L"Quorvel.exe", kNewQuorvel}}},
      {"a current second launcher still places Quorvel.exe",
       kOstmere,
       {{kQuorvel, false}, {kOstmere, true}},
       {},
       {{L"Ostmere Field.exe", kRunning}, {L"Quorvel.exe", kNewQuorvel}}},
      {"the second launcher without its own entry still places Quorvel.exe",
       kOstmere,
       {{L"QUORVEL.EXE", false}},
       {},
       {{L"Ostmere Field.exe", kRunning}, {L"Quorvel.exe", kNewQuorvel}}},
      {"an existing Quorvel.exe beside the second launcher is kept whatever it holds",
       kOstmere,
       {{kQuorvel, false}, {kOstmere, false}},
       {{L"Quorvel.exe", "a user's own copy"}},
       {{L"Ostmere Field.exe", kNewOstmere},
        {L"Ostmere Field.exe.old", kRunning},
        {L"Quorvel.exe", "a user's own copy"}}},
      {"no Quorvel.exe is placed when the list has none",
       kOstmere,
       {{kOstmere, true}},
       {},
       {{L"Ostmere Field.exe", kRunning}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LauncherFolder folder;
    for (const auto& [name, bytes] : c.before) test::WriteBytes(folder.Launcher(name), bytes);
    const std::wstring launcher = folder.StartLauncher(c.launcher);

    folder.store_.UpdateSelf(launcher, folder.MakeRelease(c.listed), folder.version_folder_);

    EXPECT_EQ(folder.LauncherFiles(), c.after);
    EXPECT_TRUE(folder.LauncherStillRuns());
  }
}

TEST(SelfUpdate, DoesNothingFromInsideAVersionFolderOrWithoutAFileList) {
  struct Case {
    const char* what;
    bool launcher_dir;
    bool file_list;
  };
  const Case kCases[] = {
      {"no launcher folder", false, true},
      {"no file list", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LauncherFolder folder;
    const std::wstring launcher = folder.StartLauncher(kOstmere);
    Release release = folder.MakeRelease({{kQuorvel, false}, {kOstmere, false}});
    if (!c.file_list) release.Files.reset();
    Store store = folder.store_;
    if (!c.launcher_dir) store.LauncherDir.reset();

    store.UpdateSelf(launcher, release, folder.version_folder_);
    // Nothing is read either: a launcher file that is gone is no failure.
    store.UpdateSelf(folder.Launcher(L"gone.exe"), release, folder.version_folder_);

    EXPECT_EQ(folder.LauncherFiles(), (Tree{{L"Ostmere Field.exe", kRunning}}));
  }
}

TEST(SelfUpdate, FailuresLeaveTheLauncherUsable) {
  struct Case {
    const char* what;
    std::wstring launcher;
    std::function<void(LauncherFolder&)> arrange;
    Kind kind;
    std::function<std::wstring(LauncherFolder&)> message;  // null: the system's text
    bool message_starts = false;                           // our text followed by the system's
    Tree after;
  };
  const Case kCases[] = {
      {"the version folder's copy is missing: the backup moves back",
       kQuorvel,
       [](LauncherFolder& t) { ASSERT_TRUE(DeleteFileW(test::Join(t.version_folder_, kQuorvel).c_str())); },
       Kind::FileNotFound,
       [](LauncherFolder& t) { return L"Could not find file '" + test::Join(t.version_folder_, kQuorvel) + L"'."; },
       false,
       {{L"Quorvel.exe", kRunning}}},
      {"the version folder's copy cannot be read: the backup moves back",
       kQuorvel,
       [](LauncherFolder& t) {
         t.held_ = std::make_unique<test::HeldFile>(test::Join(t.version_folder_, kQuorvel), L"--share -");
       },
       Kind::IoError,
       nullptr,
       false,
       {{L"Quorvel.exe", kRunning}}},
      {"an earlier backup that still runs cannot be deleted",
       kQuorvel,
       [](LauncherFolder& t) { t.StartLauncher(L"Quorvel.exe.old"); },
       Kind::AccessDenied,
       [](LauncherFolder& t) { return L"Could not delete '" + t.Launcher(L"Quorvel.exe.old") + L"': "; },
       true,
       {{L"Quorvel.exe", kRunning}, {L"Quorvel.exe.old", kRunning}}},
      {"a folder at the backup name stops the move aside",
       kQuorvel,
       [](LauncherFolder& t) { test::MakeDirs(t.Launcher(L"Quorvel.exe.old")); },
       Kind::IoError,
       nullptr,
       false,
       {{L"Quorvel.exe", kRunning}}},
      {"the launcher's file is gone once it has been hashed",
       kQuorvel,
       [](LauncherFolder& t) {
         t.running_processes_.clear();
         // It goes while the new copy is made, between the hash and the move aside.
         t.watch_ = std::make_unique<test::WatchDisk>([&t](os::Change change, std::wstring_view path) {
           if (change == os::Change::NewFile && path == t.Launcher(kQuorvel) + L".new") {
             ASSERT_TRUE(DeleteFileW(t.Launcher(kQuorvel).c_str()));
           }
         });
       },
       Kind::FileNotFound,
       [](LauncherFolder& t) { return L"Could not find file '" + t.Launcher(kQuorvel) + L"'."; },
       false,
       {}},
      {"a folder named Quorvel.exe beside the second launcher",
       kOstmere,
       [](LauncherFolder& t) { test::MakeDirs(t.Launcher(kQuorvel)); },
       Kind::IoError,
       [](LauncherFolder& t) { return L"The target file '" + t.Launcher(kQuorvel) + L"' is a directory, not a file."; },
       false,
       {{L"Ostmere Field.exe", kNewOstmere}, {L"Ostmere Field.exe.old", kRunning}}},
      {"the second launcher's Quorvel.exe copy is missing",
       kOstmere,
       [](LauncherFolder& t) { ASSERT_TRUE(DeleteFileW(test::Join(t.version_folder_, kQuorvel).c_str())); },
       Kind::FileNotFound,
       [](LauncherFolder& t) { return L"Could not find file '" + test::Join(t.version_folder_, kQuorvel) + L"'."; },
       false,
       {{L"Ostmere Field.exe", kNewOstmere}, {L"Ostmere Field.exe.old", kRunning}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LauncherFolder folder;
    const std::wstring launcher = folder.StartLauncher(c.launcher);
    const Release release = folder.MakeRelease({{kQuorvel, false}, {kOstmere, false}});
    c.arrange(folder);

    const std::optional<Failure> failure =
        test::FailureOf([&] { folder.store_.UpdateSelf(launcher, release, folder.version_folder_); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(WideToUtf8(KindName(failure->kind())), WideToUtf8(KindName(c.kind))) << failure->what();
    if (c.message && c.message_starts) {
      EXPECT_TRUE(failure->message().starts_with(c.message(folder))) << failure->what();
      EXPECT_GT(failure->message().size(), c.message(folder).size());
    } else if (c.message) {
      EXPECT_EQ(failure->message(), c.message(folder));
    }
    EXPECT_EQ(folder.LauncherFiles(), c.after);
    EXPECT_TRUE(folder.LauncherStillRuns());
  }
}

// The launcher replaces its own running executable: it goes on from the backup and ends normally,
// and the next start runs the released copy (here the recording test game).
TEST(SelfUpdate, ARunningLauncherReplacesItsOwnFile) {
  struct Case {
    const char* what;
    std::wstring launcher;
    std::wstring version_copy;  // the version folder's name of the released launcher
    Tree beside;                // what ends up beside the launcher besides it and its backup
  };
  const Case kCases[] = {
      {"as Quorvel.exe", kQuorvel, kQuorvel, {}},
      {"as Ostmere Field.exe", kOstmere, kOstmere, {{L"Quorvel.exe", kNewQuorvel}}},
  };
  const std::string updater = test::ReadBytes(test::BinFile(L"selfupdater.exe"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LauncherFolder folder;
    const std::wstring launcher = folder.Launcher(c.launcher);
    test::WriteBytes(launcher, updater);
    test::WriteBytes(test::Join(folder.version_folder_, c.version_copy), folder.running_);
    const std::wstring result = folder.Launcher(kResult);

    const std::optional<DWORD> exit_code =
        folder.RunUpdater(launcher, L"\"" + c.version_copy + L"=" + test::IndependentSha256(folder.running_) +
                                        L"\" \"Quorvel.exe=" + test::IndependentSha256(kNewQuorvel) + L"\"");

    ASSERT_EQ(exit_code, 0u) << test::ReadBytes(result);
    EXPECT_EQ(test::ReadBytes(result), "done");
    EXPECT_EQ(test::ReadBytes(launcher), folder.running_);
    EXPECT_EQ(test::ReadBytes(launcher + L".old"), updater);
    Tree beside;
    for (auto& [name, bytes] : folder.LauncherFiles()) {
      if (name != c.launcher && name != c.launcher + L".old" && name != kResult) beside.emplace_back(name, bytes);
    }
    EXPECT_EQ(beside, c.beside);

    const std::wstring record = folder.launcher_dir_ / L"record.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", record.c_str()));
    const std::optional<DWORD> next = test::Run(launcher, L"");
    SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", nullptr);
    EXPECT_EQ(next, 0u);
    EXPECT_NE(test::ReadBytes(record).find(WideToUtf8(L"exe=" + launcher)), std::string::npos)
        << test::ReadBytes(record);
  }
}

TEST(SelfUpdate, ARunningLauncherWhoseCopyIsMissingKeepsItsOwnFile) {
  LauncherFolder folder;
  const std::wstring launcher = folder.Launcher(kQuorvel);
  const std::string updater = test::ReadBytes(test::BinFile(L"selfupdater.exe"));
  test::WriteBytes(launcher, updater);
  ASSERT_TRUE(DeleteFileW(test::Join(folder.version_folder_, kQuorvel).c_str()));
  const std::wstring result = folder.Launcher(kResult);

  const std::optional<DWORD> exit_code = folder.RunUpdater(launcher, L"Quorvel.exe=" + std::wstring(64, L'0'));

  EXPECT_EQ(exit_code, 1u);
  EXPECT_EQ(test::ReadBytes(result),
            WideToUtf8(L"FileNotFound|Could not find file '" + test::Join(folder.version_folder_, kQuorvel) + L"'."));
  EXPECT_EQ(folder.LauncherFiles(), (Tree{{L"Quorvel.exe", updater}, {kResult, test::ReadBytes(result)}}));
}

}  // namespace
}  // namespace quorvel
