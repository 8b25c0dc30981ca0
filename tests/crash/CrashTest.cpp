// A launcher stopped at any moment of an operation that changes the store never leaves the store or
// the launcher unusable. Each operation runs once in QuorvelSteps.exe to learn its changes of the
// disk; then, for every change N in turn, it runs again from the same starting store and is ended
// (TerminateProcess) just before change N. After each stop the player starts the launcher again,
// answering OK to any repair question: the game must start from a folder that matches its signed
// list, "current.json" must hold a version, the top-level launcher must be a whole file, and after a
// second start no leftover may remain.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DiskSteps.h"
#include "LaunchFixture.h"
#include "LoopbackServer.h"
#include "MessageBoxDriver.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Path.h"
#include "os/TemporarySuffix.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Tree = std::vector<std::pair<std::wstring, std::string>>;

constexpr wchar_t kRepairCaption[] = L"Quorvel - repair";

std::string StepsLauncher() {
  static const std::string bytes = test::ReadBytes(test::BinFile(L"QuorvelSteps.exe"));
  return bytes;
}

// An older launcher than the release's: the same program with bytes appended, so it runs alike.
std::string OlderLauncher() {
  return StepsLauncher() + std::string(4096, 'o');
}

// Sets environment variables for its lifetime; the launchers started meanwhile inherit them.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
    for (const auto& [name, value] : values) {
      names_.push_back(name);
      ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    }
  }
  ~Environment() {
    for (const wchar_t* name : names_) ::SetEnvironmentVariableW(name, nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  std::vector<const wchar_t*> names_;
};

struct LauncherRun {
  std::optional<DWORD> exit_code;  // nullopt: killed after the time limit
  std::vector<test::BoxSeen> boxes;
};

// Runs a launcher to its end; every box it shows is read and answered with OK, as a player who
// agrees to the repair.
LauncherRun RunAnsweringOk(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd) {
  test::Process process(exe, args, cwd);
  LauncherRun run;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    if (std::optional<test::BoxSeen> seen = test::AnswerBox(IDOK, 50ms, process.id())) run.boxes.push_back(*seen);
    if (const test::ProcessResult result = process.Wait(0ms); result.finished) {
      run.exit_code = result.exit_code;
      return run;
    }
    if (std::chrono::steady_clock::now() > deadline) return run;
  }
}

std::string Describe(const std::vector<test::BoxSeen>& boxes) {
  std::string text;
  for (const test::BoxSeen& box : boxes) {
    text.append("[").append(WideToUtf8(box.caption)).append(": ").append(WideToUtf8(box.text)).append("] ");
  }
  return text;
}

// Under heavy load Wine now and then fails to create a process with "Internal error." (1359); a
// player would start the launcher again, and so does the test, once.
bool WineRefusedTheGameStart(const LauncherRun& run) {
  return run.exit_code == 1u && run.boxes.size() == 1 &&
         run.boxes[0].text.find(L"The game could not be started (") != std::wstring::npos &&
         run.boxes[0].text.find(L"): Internal error.") != std::wstring::npos;
}

// One line of the step log: "<n> <change> <path>".
struct Step {
  std::string change;
  std::wstring path;
};

std::vector<Step> ReadSteps(const std::wstring& log) {
  std::vector<Step> steps;
  if (!test::Exists(log)) return steps;
  std::istringstream lines(test::ReadBytes(log));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    steps.push_back({line.substr(first + 1, second - first - 1), Utf8ToWide(line.substr(second + 1))});
  }
  return steps;
}

// What a test of one operation sets up: the starting store (written once into a template folder
// that every run copies), the launcher to stop, and what each run in `root` begins with: what the
// player or the game did before, and the launcher's arguments.
struct Operation {
  const char* name;
  std::wstring launcher;  // relative to the run's folder
  std::function<void(const std::wstring& template_root)> make = nullptr;
  std::function<std::wstring(const std::wstring& root)> begin = [](const std::wstring&) { return L""; };
  std::wstring server = {};                                // for a repair by download
  bool asks = false;                                       // the operation starts behind the repair question
  std::vector<std::string> launchers = {StepsLauncher()};  // what the top-level launcher may hold
};

class Crash : public testing::Test {
 protected:
  std::wstring Template() const { return dir_ / L"template"; }

  // A fresh copy of the template.
  std::wstring Fresh(std::size_t run) const {
    const std::wstring root = dir_ / (L"run-" + std::to_wstring(run));
    test::RemoveTree(root);
    for (const auto& [name, bytes] : test::Snapshot(Template())) {
      if (name.ends_with(L"/")) {
        test::MakeDirs(test::Join(root, name));
      } else {
        test::WriteBytes(test::Join(root, name), bytes);
      }
    }
    return root;
  }

  static Store StoreAt(const std::wstring& root) { return Store{os::FullPath(test::Join(root, L"game")), root}; }

  // The normal launch after a stop, as a player makes it: the game starts, from the current version's
  // folder, which matches its signed list. Returns the boxes other than the repair question.
  void LaunchAndExpectTheGame(const Operation& op, const std::wstring& root, std::size_t starts, bool may_ask) {
    LauncherRun run = RunAnsweringOk(test::Join(root, L"Quorvel.exe"), L"", root);
    if (WineRefusedTheGameStart(run)) {
      std::printf("[ crash    ] Wine refused to start a process (%s); starting the launcher again\n",
                  Describe(run.boxes).c_str());
      run = RunAnsweringOk(test::Join(root, L"Quorvel.exe"), L"", root);
    }
    ASSERT_TRUE(run.exit_code) << "the launcher did not end";
    EXPECT_EQ(*run.exit_code, 0u) << Describe(run.boxes);
    for (const test::BoxSeen& box : run.boxes) {
      EXPECT_TRUE(may_ask && box.caption == kRepairCaption) << Describe(run.boxes);
    }
    const std::vector<std::wstring> records = test::WaitForRecords(root + L"\\record.txt", starts);
    ASSERT_EQ(records.size(), starts) << "the game did not start; " << Describe(run.boxes);

    const Store store = StoreAt(root);
    const std::optional<std::wstring> current = store.CurrentVersion();
    ASSERT_TRUE(current) << "no current version";
    const std::wstring folder = store.Root + L"\\versions\\" + *current;
    EXPECT_NE(records.back().find(L"exe=" + folder + L"\\OstmereField.exe|"), std::wstring::npos)
        << WideToUtf8(records.back());
    const Release release = Release::Read(folder + L"\\verified-release.json");
    EXPECT_EQ(release.Check(folder), std::vector<std::wstring>{});
    ExpectWholeLauncher(op, root);
    // The next start must not find the game still running.
    test::WaitUntilEnded(ExeOf(records.back()));
  }

  void ExpectWholeLauncher(const Operation& op, const std::wstring& root) {
    const std::wstring launcher = test::Join(root, L"Quorvel.exe");
    ASSERT_TRUE(test::Exists(launcher)) << "no top-level launcher";
    const std::string bytes = test::ReadBytes(launcher);
    EXPECT_NE(std::find(op.launchers.begin(), op.launchers.end(), bytes), op.launchers.end())
        << "the top-level launcher is not a whole launcher (" << bytes.size() << " bytes)";
  }

  static void ExpectNoLeftover(const std::wstring& root) {
    for (const auto& [name, bytes] : test::Snapshot(root)) {
      const std::wstring file = os::FileName(name);
      const bool leftover = StartsWithIgnoreCase(file, L"staging-") || file.find(L".broken-") != std::wstring::npos ||
                            StartsWithIgnoreCase(file, L"download-") || file.ends_with(L".old") ||
                            file == L"Quorvel.exe.new";
      EXPECT_FALSE(leftover) << "leftover " << WideToUtf8(name);
    }
  }

  // Runs the operation to its end with the step log on, then the player's next two starts, and
  // returns the operation's steps.
  std::vector<Step> Learn(const Operation& op) {
    const std::wstring root = Fresh(0);
    const std::wstring log = dir_ / L"steps.log";
    const test::RecordTo record(root + L"\\record.txt");
    const Environment server{{L"QUORVEL_TEST_SERVER", op.server}};
    {
      const Environment env{{L"QUORVEL_STEP_LOG", log}};
      const LauncherRun run = RunAnsweringOk(test::Join(root, op.launcher), op.begin(root), root);
      EXPECT_EQ(run.exit_code, std::optional<DWORD>(0u)) << Describe(run.boxes);
    }
    const std::vector<std::wstring> records = test::WaitForRecords(root + L"\\record.txt", 1);
    EXPECT_EQ(records.size(), 1u) << "the operation did not start the game";
    if (records.size() == 1) test::WaitUntilEnded(ExeOf(records[0]));
    LaunchAndExpectTheGame(op, root, 2, false);
    LaunchAndExpectTheGame(op, root, 3, false);
    ExpectNoLeftover(root);
    std::vector<Step> steps = ReadSteps(log);
    test::RemoveTree(root);
    return steps;
  }

  // The game's path in a record of the test game.
  static std::wstring ExeOf(const std::wstring& record) {
    const std::size_t start = record.find(L"exe=") + 4;
    return record.substr(start, record.find(L'|') - start);
  }

  // Stops the operation before change `n` and checks what the player gets afterwards. `check` sees
  // the store right after the stop.
  void StopAt(const Operation& op, std::size_t n, const std::vector<Step>& steps,
              const std::function<void(const std::wstring& root)>& check = {}) {
    SCOPED_TRACE(std::string(op.name) + ", stopped before change " + std::to_string(n) + ": " + steps[n - 1].change +
                 " " + WideToUtf8(steps[n - 1].path));
    const std::wstring root = Fresh(n);
    const test::RecordTo record(root + L"\\record.txt");
    const Environment server{{L"QUORVEL_TEST_SERVER", op.server}};
    {
      const Environment stop{{L"QUORVEL_STOP_AT", std::to_wstring(n)}};
      const LauncherRun run = RunAnsweringOk(test::Join(root, op.launcher), op.begin(root), root);
      ASSERT_EQ(run.exit_code, std::optional<DWORD>(test::kStoppedExitCode)) << Describe(run.boxes);
      for (const test::BoxSeen& box : run.boxes)
        EXPECT_TRUE(op.asks && box.caption == kRepairCaption) << Describe(run.boxes);
    }
    if (check) check(root);
    if (!test::Exists(test::Join(root, L"Quorvel.exe"))) {
      // Between the two renames of a self-update there is no file at the launcher's name; both
      // the former launcher and the new one lie beside it whole.
      ++window_stops_;
      EXPECT_EQ(steps[n - 1].change, "move");
      EXPECT_TRUE(steps[n - 1].path.ends_with(L"\\Quorvel.exe.new"));
      EXPECT_EQ(test::ReadBytes(test::Join(root, L"Quorvel.exe.old")), op.launchers.back());
      EXPECT_EQ(test::ReadBytes(test::Join(root, L"Quorvel.exe.new")), op.launchers.front());
      test::RemoveTree(root);
      return;
    }
    ExpectWholeLauncher(op, root);
    LaunchAndExpectTheGame(op, root, 1, true);
    LaunchAndExpectTheGame(op, root, 2, false);
    ExpectNoLeftover(root);
    test::RemoveTree(root);
  }

  void StopAtEveryStep(const Operation& op) {
    op.make(Template());
    const std::vector<Step> steps = Learn(op);
    ASSERT_FALSE(steps.empty());
    for (std::size_t n = 1; n <= steps.size(); ++n) {
      StopAt(op, n, steps);
      if (HasFatalFailure()) return;
    }
    std::printf("[ crash    ] %s: stopped at each of its %zu changes of the disk%s\n", op.name, steps.size(),
                window_stops_ ? " (once between the two renames of the launcher)" : "");
  }

  // The first change whose log line `matches`; 0 when none does.
  static std::size_t FirstStep(const std::vector<Step>& steps, const std::function<bool(const Step&)>& matches) {
    for (std::size_t n = 1; n <= steps.size(); ++n) {
      if (matches(steps[n - 1])) return n;
    }
    return 0;
  }

  test::TempDir dir_;
  std::size_t window_stops_ = 0;
};

// The store a player has: version 1.0.0.0 installed and current, the top-level launcher beside it.
// Returns the release and its package.
std::pair<Release, std::string> MakeStore(const std::wstring& root, const std::vector<test::GameFile>& files,
                                          const std::string& launcher, bool cache_package) {
  test::TempDir scratch;
  const Store store{os::FullPath(test::Join(root, L"game")), root};
  const test::Installed installed = test::InstallCurrent(store, scratch.path(), "1.0.0.0", "-game kob.win", files);
  test::WriteBytes(test::Join(root, L"Quorvel.exe"), launcher);
  std::string package = test::ReadBytes(scratch / L"package-1.0.0.0.zip");
  if (cache_package) test::WriteBytes(store.Root + L"\\cache\\" + installed.release.Sha256 + L".zip", package);
  return {installed.release, std::move(package)};
}

std::vector<test::GameFile> WithLauncher() {
  std::vector<test::GameFile> files = test::GameFiles();
  files.push_back({"Quorvel.exe", StepsLauncher()});
  return files;
}

// A changed, a missing and an added read-only file: what the repair question lists.
std::wstring Damage(const std::wstring& root) {
  const std::wstring folder = test::Join(root, L"game\\versions\\1.0.0.0");
  test::WriteBytes(folder + L"\\data.win", "changed by a player");
  EXPECT_TRUE(::DeleteFileW((folder + L"\\levels\\one.bin").c_str()));
  test::WriteBytes(folder + L"\\notes.txt", "a player's note");
  EXPECT_TRUE(::SetFileAttributesW((folder + L"\\notes.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  return L"";
}

Operation HandOver(test::TempDir& handed) {
  Operation op{"update hand-over", L"game\\versions\\1.0.0.0\\Quorvel.exe"};
  op.make = [](const std::wstring& root) { MakeStore(root, WithLauncher(), StepsLauncher(), false); };
  op.begin = [&handed](const std::wstring& root) {
    // The game's download, in the application-data folder, fresh for every run.
    const std::wstring folder = handed / os::TemporarySuffix();
    const test::Packaged update = test::PackageRelease(folder, "1.0.0.1");
    test::WriteBytes(folder + L"\\release.json", update.document);
    (void)root;
    return L"--apply --package " + test::Quote(update.package) + L" --manifest " +
           test::Quote(folder + L"\\release.json") + L" --wait-pid " + std::to_wstring(::GetCurrentProcessId());
  };
  return op;
}

Operation RepairFromCache() {
  Operation op{"repair from the cached package", L"Quorvel.exe"};
  op.make = [](const std::wstring& root) { MakeStore(root, test::GameFiles(), StepsLauncher(), true); };
  op.begin = Damage;
  op.asks = true;
  return op;
}

Operation RepairByDownload() {
  Operation op{"repair by download", L"Quorvel.exe"};
  op.make = [](const std::wstring& root) {
    const auto [release, package] = MakeStore(root, test::GameFiles(), StepsLauncher(), false);
    test::ServeAs(release, package);
  };
  op.begin = Damage;
  op.server = test::ServerBase();
  op.asks = true;
  return op;
}

Operation SelfUpdate() {
  Operation op{"self-update", L"Quorvel.exe"};
  op.make = [](const std::wstring& root) { MakeStore(root, WithLauncher(), OlderLauncher(), false); };
  op.launchers = {StepsLauncher(), OlderLauncher()};
  return op;
}

TEST_F(Crash, UpdateHandOverStoppedAtEveryChange) {
  test::TempDir handed(test::RoamingAppData());
  StopAtEveryStep(HandOver(handed));
}

TEST_F(Crash, RepairFromTheCachedPackageStoppedAtEveryChange) {
  StopAtEveryStep(RepairFromCache());
}

TEST_F(Crash, RepairByDownloadStoppedAtEveryChange) {
  StopAtEveryStep(RepairByDownload());
}

TEST_F(Crash, SelfUpdateStoppedAtEveryChange) {
  StopAtEveryStep(SelfUpdate());
}

// The moments that used to leave an unusable store or launcher, each on its own.
TEST_F(Crash, ARepairStoppedBeforeTheReinstalledFolderIsMovedInIsRepairedAgain) {
  const Operation op = RepairFromCache();
  op.make(Template());
  const std::vector<Step> steps = Learn(op);
  const std::size_t n = FirstStep(steps, [](const Step& s) {
    return s.change == "move" && s.path.find(L"\\game\\staging-") != std::wstring::npos;
  });
  ASSERT_NE(n, 0u);
  StopAt(op, n, steps, [](const std::wstring& root) {
    const std::vector<std::wstring> versions = test::ListDir(test::Join(root, L"game\\versions"));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_TRUE(versions[0].starts_with(L"1.0.0.0.broken-")) << WideToUtf8(versions[0]);
  });
}

TEST_F(Crash, APointerSwitchStoppedBeforeItsRenameKeepsTheFormerVersion) {
  test::TempDir handed(test::RoamingAppData());
  const Operation op = HandOver(handed);
  op.make(Template());
  const std::vector<Step> steps = Learn(op);
  const std::size_t n =
      FirstStep(steps, [](const Step& s) { return s.change == "move" && s.path.ends_with(L"\\current.json.new"); });
  ASSERT_NE(n, 0u);
  StopAt(op, n, steps, [](const std::wstring& root) {
    EXPECT_EQ(test::ReadBytes(test::Join(root, L"game\\current.json")), R"({"version":"1.0.0.0"})");
    EXPECT_EQ(test::ReadBytes(test::Join(root, L"game\\previous.json")), R"({"version":"1.0.0.0"})");
    EXPECT_EQ(test::ReadBytes(test::Join(root, L"game\\current.json.new")), R"({"version":"1.0.0.1"})");
  });
}

TEST_F(Crash, ASelfUpdateStoppedInTheMiddleOfTheCopyKeepsTheLauncher) {
  const Operation op = SelfUpdate();
  op.make(Template());
  const std::vector<Step> steps = Learn(op);
  const std::size_t copy = FirstStep(steps, [](const Step& s) { return s.path.ends_with(L"\\Quorvel.exe.new"); });
  ASSERT_NE(copy, 0u);
  ASSERT_EQ(steps[copy].change, "write");
  StopAt(op, copy + 2, steps, [&](const std::wstring& root) {
    EXPECT_EQ(test::ReadBytes(test::Join(root, L"Quorvel.exe")), OlderLauncher());
    EXPECT_LT(test::ReadBytes(test::Join(root, L"Quorvel.exe.new")).size(), StepsLauncher().size());
  });
}

}  // namespace
}  // namespace quorvel
