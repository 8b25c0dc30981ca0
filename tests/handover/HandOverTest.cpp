#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ApplyArgs.h"
#include "CheckSupport.h"
#include "DiskSteps.h"
#include "FailureOf.h"
#include "Program.h"
#include "Store.h"
#include "TestSigner.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kTooLarge[] = L"Update manifest is too large.";
constexpr wchar_t kNoFileList[] = L"Update is missing its signed file list.";
constexpr wchar_t kNotNewer[] = L"The downloaded update is not newer than the installed game.";
constexpr wchar_t kMismatch[] = L"The update package does not match the signed release.";
constexpr wchar_t kGameDidNotClose[] = L"The game did not close. Close it and start Quorvel again.";

std::wstring HandOverBox(const std::wstring& message) {
  return L"The update could not be installed:\n\n" + message + L"\n\nYour current version will start instead.";
}

const std::string& GameBytes() {
  static const std::string bytes = test::ReadBytes(test::BinFile(L"testgame\\v1000\\OstmereField.exe"));
  return bytes;
}

// A release of the test game as the server publishes it: the signed document and its package.
struct Update {
  std::string version;
  std::string manifest;
  std::string package;
  std::wstring sha256;
};

struct UpdateOptions {
  bool file_list = true;
  bool with_launcher = false;         // the launcher and the bridge beside the game, as shipped
  const char* game = nullptr;         // the game executable's bytes; null: the test game
  const char* listed_data = nullptr;  // the data file's bytes as the signed list names them; null: as packaged
};

test::ReleaseFields FieldsOf(const std::string& version) {
  test::ReleaseFields fields;
  fields.version = version;
  return fields;
}

Update MakeUpdate(const std::string& version, const UpdateOptions& options = {}) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"OstmereField.exe", options.game ? options.game : GameBytes()}, {"data.win", "the data of " + version}};
  if (options.with_launcher) {
    files.emplace_back("Quorvel.exe", test::ReadBytes(test::BinFile(L"Quorvel.exe")));
    files.emplace_back("OstmereUpdateLaunch.dll", test::ReadBytes(test::BinFile(L"OstmereUpdateLaunch.dll")));
  }
  test::ZipWriter zip;
  test::ReleaseFields fields = FieldsOf(version);
  std::vector<test::FileRow> rows;
  for (const auto& [name, bytes] : files) {
    zip.File(name, bytes);
    const std::string listed = name == "data.win" && options.listed_data ? options.listed_data : bytes;
    rows.push_back({name, LowerHex(Sha256::Of(listed)), static_cast<std::int64_t>(listed.size())});
  }
  if (options.file_list) fields.files = rows;
  Update update{version, {}, zip.Bytes(), {}};
  fields.sha256 = LowerHex(Sha256::Of(update.package));
  fields.bytes = static_cast<std::int64_t>(update.package.size());
  update.manifest = test::SignedRelease(fields);
  update.sha256 = Utf8ToWide(fields.sha256);
  return update;
}

std::wstring ExeOf(const std::wstring& record) {
  const std::size_t end = record.find(L'|');
  return record.substr(4, end == std::wstring::npos ? std::wstring::npos : end - 4);
}

// A store on C: under a temporary folder, hand-over files in the user's local application data, the
// test game's start records in a file, and the dialogs answered through the seam.
class HandOver : public testing::Test {
 protected:
  void SetUp() override {
    Program::ShowError = [this](const std::wstring& text) { shown_.push_back(text); };
    Program::Confirm = [this](const std::wstring& text, const std::wstring&) {
      shown_.push_back(text);
      return false;
    };
    ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", record_.c_str());
    test::MakeDirs(store_.Root);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", nullptr);
    Program::ShowError = saved_error_;
    Program::Confirm = saved_confirm_;
  }

  std::wstring Versions(const std::string& version = {}) const {
    return version.empty() ? store_.Root + L"\\versions" : store_.Root + L"\\versions\\" + Utf8ToWide(version);
  }

  // The version installed as an earlier hand-over leaves it; made current when asked.
  void Installed(const Update& update, bool current) {
    const std::wstring seed = dir_ / L"seed.zip";
    test::WriteBytes(seed, update.package);
    store_.Install(Release::Parse(update.manifest), seed);
    if (current) store_.SetCurrent(Utf8ToWide(update.version));
  }

  ApplyArgs Handed(const Update& update, std::int32_t wait_pid = static_cast<std::int32_t>(::GetCurrentProcessId())) {
    test::WriteBytes(package_, update.package);
    test::WriteBytes(manifest_, update.manifest);
    return ApplyArgs{package_, manifest_, wait_pid};
  }

  // The launcher as the game starts it: from inside the current version's folder.
  std::int32_t Run(const ApplyArgs& args) {
    return Program::Run(Versions("1.0.0.0") + L"\\Quorvel.exe",
                        {L"--apply", L"--package", args.Package, L"--manifest", args.Manifest, L"--wait-pid",
                         std::to_wstring(args.WaitPid)});
  }

  std::vector<std::wstring> Records() const {
    if (!test::Exists(record_)) return {};
    std::vector<std::wstring> lines;
    const std::wstring text = Utf8ToWide(test::ReadBytes(record_));
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find(L'\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::wstring::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // The games started by the launcher, by executable path, once the one expected has recorded its
  // start (`count` records in all) and ended; the launcher does not wait for the game, so the test does.
  std::vector<std::wstring> StartedGames(std::size_t count = 1) {
    for (int attempt = 0; attempt < 600 && Records().size() < count; ++attempt) ::Sleep(50);
    std::vector<std::wstring> exes;
    for (const std::wstring& record : Records()) exes.push_back(ExeOf(record));
    for (const std::wstring& exe : exes) {
      for (int attempt = 0; attempt < 600 && Store::ProcessesAt(exe); ++attempt) ::Sleep(50);
    }
    return exes;
  }

  std::wstring CachedPackage(const Update& update) const { return store_.Cache() + L"\\" + update.sha256 + L".zip"; }
  std::string Pointer(const wchar_t* name) const { return test::ReadBytes(store_.Root + L"\\" + name); }

  test::TempDir dir_;
  test::TempDir appdata_{test::LocalAppData()};
  Store store_{dir_ / L"game", std::nullopt};
  std::wstring record_ = dir_ / L"started.txt";
  std::wstring package_ = appdata_ / L"update.zip";
  std::wstring manifest_ = appdata_ / L"update.json";
  std::vector<std::wstring> shown_;
  std::function<void(const std::wstring&)> saved_error_ = Program::ShowError;
  std::function<bool(const std::wstring&, const std::wstring&)> saved_confirm_ = Program::Confirm;
};

TEST_F(HandOver, InstallsCachesPrunesAndStartsTheNewVersion) {
  Installed(MakeUpdate("1.0.0.0"), false);
  Installed(MakeUpdate("1.2.3.9"), true);
  test::MakeDirs(Versions("1.2.3.9.broken-0123456789abcdef0123456789abcdef") + L"\\levels");
  test::WriteBytes(store_.Cache() + L"\\" + std::wstring(64, L'b') + L".zip", "an older package");
  test::WriteBytes(store_.Cache() + L"\\download-0123456789abcdef0123456789abcdef.zip", "a broken download");
  test::WriteBytes(store_.Cache() + L"\\OLD.ZIP", "upper-case name");
  // The cache is the launcher's own: a read-only package in it is swept like any other.
  ASSERT_TRUE(::SetFileAttributesW((store_.Cache() + L"\\OLD.ZIP").c_str(), FILE_ATTRIBUTE_READONLY));
  test::WriteBytes(store_.Cache() + L"\\notes.txt", "not a package");
  test::MakeDirs(store_.Cache() + L"\\folder.zip");
  // 1.2.3.10 is newer than 1.2.3.9: the components are numbers, not text.
  const Update update = MakeUpdate("1.2.3.10");

  EXPECT_EQ(Run(Handed(update)), 0);

  EXPECT_EQ(shown_, std::vector<std::wstring>{});
  EXPECT_EQ(StartedGames(), std::vector<std::wstring>{Versions("1.2.3.10") + L"\\OstmereField.exe"});
  EXPECT_EQ(test::ListDir(Versions()), (std::vector<std::wstring>{L"1.2.3.10", L"1.2.3.9"}));
  EXPECT_EQ(test::ReadBytes(Versions("1.2.3.10") + L"\\verified-release.json"), update.manifest);
  EXPECT_EQ(test::ListDir(store_.Cache()),
            (std::vector<std::wstring>{update.sha256 + L".zip", L"folder.zip", L"notes.txt"}));
  EXPECT_EQ(test::ReadBytes(CachedPackage(update)), update.package);
  EXPECT_FALSE(test::Exists(package_));
  EXPECT_FALSE(test::Exists(manifest_));
  EXPECT_EQ(Pointer(L"current.json"), "{\"version\":\"1.2.3.10\"}");
  EXPECT_EQ(Pointer(L"previous.json"), "{\"version\":\"1.2.3.9\"}");
}

TEST_F(HandOver, WithoutCurrentVersionKeepsOnlyTheNewFolderAndFoldersInUse) {
  Installed(MakeUpdate("0.5.0.0"), false);
  const std::wstring running = Versions("any name") + L"\\OstmereField.exe";
  test::WriteBytes(running, GameBytes());
  test::WriteBytes(Versions("any name") + L"\\data.win", "beside the running game");
  test::Process game(running, L"--sleep 60000");
  const std::wstring held = Versions("0.6.0.0") + L"\\data.win";
  test::WriteBytes(held, "held open");
  test::WriteBytes(Versions("0.6.0.0") + L"\\OstmereField.exe", "not running");
  const test::HeldFile holder(held, L"--share r");
  const Update update = MakeUpdate("2.0.0.0");

  EXPECT_EQ(Run(Handed(update)), 0);

  EXPECT_EQ(shown_, std::vector<std::wstring>{});
  EXPECT_EQ(test::ListDir(Versions()), (std::vector<std::wstring>{L"0.6.0.0", L"2.0.0.0", L"any name"}));
  // The folder in use lost what could go; the running game's folder was not touched.
  EXPECT_EQ(test::ListDir(Versions("0.6.0.0")), std::vector<std::wstring>{L"data.win"});
  EXPECT_EQ(test::ListDir(Versions("any name")), (std::vector<std::wstring>{L"OstmereField.exe", L"data.win"}));
  EXPECT_EQ(Pointer(L"current.json"), "{\"version\":\"2.0.0.0\"}");
  EXPECT_FALSE(test::Exists(store_.Root + L"\\previous.json"));
  game.Kill();
  std::vector<std::wstring> started = StartedGames(2);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::wstring>{Versions("2.0.0.0") + L"\\OstmereField.exe", running}));
}

TEST_F(HandOver, ManifestAtTheSizeLimitIsVerified) {
  Installed(MakeUpdate("1.0.0.0"), true);
  Update update = MakeUpdate("1.1.0.0");
  update.manifest.append(65536 - update.manifest.size(), ' ');

  EXPECT_EQ(Run(Handed(update)), 0);

  EXPECT_EQ(shown_, std::vector<std::wstring>{});
  EXPECT_EQ(StartedGames(), std::vector<std::wstring>{Versions("1.1.0.0") + L"\\OstmereField.exe"});
}

// Refusals before the installation: the store and both hand-over files stay as they were, the
// hand-over's box names the reason, and the current version starts instead.
TEST_F(HandOver, RefusedUpdateLeavesTheStoreAndStartsTheCurrentVersion) {
  const Update current = MakeUpdate("1.0.0.0");
  Installed(current, true);
  const auto release_failure = [](const std::string& manifest) {
    const std::optional<Failure> failure = test::FailureOf([&] { Release::Parse(manifest); });
    return failure ? failure->message() : L"(parsed)";
  };
  const auto without_algorithm = [] {
    test::SignedDocument doc = test::Sign(test::ReleasePayload(FieldsOf("2.0.0.0")));
    doc.algorithm.clear();
    return doc.Text();
  };
  const auto tampered = [] {
    test::SignedDocument doc = test::Sign(test::ReleasePayload(FieldsOf("2.0.0.0")));
    doc.signature = test::Sign(test::ReleasePayload(FieldsOf("3.0.0.0"))).signature;
    return doc.Text();
  };
  struct Case {
    const char* name;
    std::function<Update()> make;
    std::optional<std::wstring> message;  // nullopt: the verification's own message
  };
  const Case kCases[] = {
      {"one byte over the size limit",
       [] {
         Update u = MakeUpdate("2.0.0.0");
         u.manifest.append(65537 - u.manifest.size(), ' ');
         return u;
       },
       kTooLarge},
      {"no signed file list",
       [] { return MakeUpdate("2.0.0.0", {.file_list = false, .with_launcher = false, .game = nullptr}); },
       kNoFileList},
      {"the installed version", [] { return MakeUpdate("1.0.0.0"); }, kNotNewer},
      {"an older version", [] { return MakeUpdate("0.9.9.9"); }, kNotNewer},
      {"a package that is not the signed one",
       [] {
         Update u = MakeUpdate("2.0.0.0");
         u.package[u.package.size() / 2] ^= 0x01;
         return u;
       },
       kMismatch},
      {"no algorithm key",
       [&] {
         Update u = MakeUpdate("2.0.0.0");
         u.manifest = without_algorithm();
         return u;
       },
       std::nullopt},
      {"a signature over another payload",
       [&] {
         Update u = MakeUpdate("2.0.0.0");
         u.manifest = tampered();
         return u;
       },
       std::nullopt},
      {"not JSON",
       [] {
         Update u = MakeUpdate("2.0.0.0");
         u.manifest = "{\"algorithm\": ";
         return u;
       },
       std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    shown_.clear();
    ::DeleteFileW(record_.c_str());
    const Update update = c.make();
    const std::wstring message = c.message ? *c.message : release_failure(update.manifest);
    const ApplyArgs args = Handed(update);
    const auto before = test::Snapshot(store_.Root);

    EXPECT_EQ(Run(args), 0);

    EXPECT_EQ(shown_, std::vector<std::wstring>{HandOverBox(message)});
    EXPECT_EQ(StartedGames(), std::vector<std::wstring>{Versions("1.0.0.0") + L"\\OstmereField.exe"});
    EXPECT_EQ(test::Snapshot(store_.Root), before);
    EXPECT_EQ(test::ReadBytes(package_), update.package);
    EXPECT_EQ(test::ReadBytes(manifest_), update.manifest);
  }
}

TEST_F(HandOver, PackageThatCannotEnterTheCacheLeavesTheNewVersionInstalledButNotCurrent) {
  Installed(MakeUpdate("1.0.0.0"), true);
  const Update update = MakeUpdate("2.0.0.0");
  // A folder under the cached package's name survives the clearing of old packages.
  test::MakeDirs(CachedPackage(update));
  // The failure of moving a file onto a folder without replacing, as this system words it.
  const test::TempDir scratch;
  test::WriteBytes(scratch / L"file", "a file");
  test::MakeDirs(scratch / L"folder");
  const std::optional<Failure> onto_folder =
      test::FailureOf([&] { os::MoveFileTo(scratch / L"file", scratch / L"folder", MOVEFILE_COPY_ALLOWED); });
  ASSERT_TRUE(onto_folder);

  EXPECT_EQ(Run(Handed(update)), 0);

  EXPECT_EQ(shown_, std::vector<std::wstring>{HandOverBox(onto_folder->message())});
  EXPECT_EQ(StartedGames(), std::vector<std::wstring>{Versions("1.0.0.0") + L"\\OstmereField.exe"});
  EXPECT_EQ(test::ListDir(Versions()), (std::vector<std::wstring>{L"1.0.0.0", L"2.0.0.0"}));
  EXPECT_EQ(Pointer(L"current.json"), "{\"version\":\"1.0.0.0\"}");
  EXPECT_EQ(test::ReadBytes(package_), update.package);
  EXPECT_EQ(test::ReadBytes(manifest_), update.manifest);
}

// A failure after the verification leaves the store as far as the hand-over came; its box names the
// failure, and the fallback launch starts whatever "current.json" names by then.
TEST_F(HandOver, FailureAfterTheVerificationLeavesTheStoreAsFarAsItCame) {
  const Update current = MakeUpdate("1.0.0.0");
  const Update mismatched = MakeUpdate(
      "2.0.0.0", {.file_list = true, .with_launcher = false, .game = nullptr, .listed_data = "the data as signed"});
  const Update update = MakeUpdate("2.0.0.0");
  const std::wstring denied = os::SystemMessage(ERROR_ACCESS_DENIED);
  std::unique_ptr<test::HeldFile> held;
  std::unique_ptr<test::WatchDisk> watch;
  std::wstring refused;  // the old folder whose deletion the prune case refuses
  struct Case {
    const char* step;
    const Update& update;
    std::function<void()> arrange;  // once the store holds the current version and the files are handed over
    std::function<std::wstring()> message;
    std::function<std::vector<std::wstring>()> versions;
    const char* current;  // the version "current.json" names afterwards, which the fallback starts
    bool cached;          // the package is the cached package
    bool manifest_left;   // the manifest is still in place
  } const kCases[] = {
      {"installing: a folder of the new version that is damaged goes, the update is not installed", mismatched,
       [&] { test::WriteBytes(Versions("2.0.0.0") + L"\\data.win", "left by an earlier attempt"); },
       [] { return std::wstring(L"Update contents do not match the signed file list: data.win (modified)"); },
       [] { return std::vector<std::wstring>{L"1.0.0.0"}; }, "1.0.0.0", false, true},
      {"deleting the manifest: it is read-only", update,
       [&] { ASSERT_TRUE(::SetFileAttributesW(manifest_.c_str(), FILE_ATTRIBUTE_READONLY)); },
       [&] { return L"Could not delete '" + manifest_ + L"': " + denied; },
       [] {
         return std::vector<std::wstring>{L"1.0.0.0", L"2.0.0.0"};
       },
       "1.0.0.0", true, true},
      {"making the new version current: a reader holds current.json and refuses its replacement", update,
       [&] { held = std::make_unique<test::HeldFile>(store_.Root + L"\\current.json", L"--share r"); },
       [&] { return denied; },
       [] {
         return std::vector<std::wstring>{L"1.0.0.0", L"2.0.0.0"};
       },
       "1.0.0.0", true, false},
      // Pruning skips every folder whose deletion fails as a deletion does; a failure of any other
      // kind, such as one of its listing, ends it after the folders it has already deleted.
      {"pruning: the second old folder cannot be deleted", update,
       [&] {
         Installed(MakeUpdate("0.8.0.0"), false);
         Installed(MakeUpdate("0.9.0.0"), false);
         std::wstring first;
         watch = std::make_unique<test::WatchDisk>([&, first](os::Change change, std::wstring_view path) mutable {
           const std::wstring versions = Versions() + L"\\";
           if (change != os::Change::RemoveFile || !path.starts_with(versions)) return;
           const std::wstring folder(path.substr(versions.size(), path.find(L'\\', versions.size()) - versions.size()));
           if (first.empty()) first = folder;
           if (folder == first) return;
           refused = folder;
           throw Failure(Kind::InvalidData, L"Refused by the test.");
         });
       },
       [] { return std::wstring(L"Refused by the test."); },
       [&] {
         std::vector<std::wstring> left{L"1.0.0.0", L"2.0.0.0", refused};
         std::sort(left.begin(), left.end());
         return left;
       },
       "2.0.0.0", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    test::RemoveTree(store_.Root);
    test::MakeDirs(store_.Root);
    ::DeleteFileW(record_.c_str());
    shown_.clear();
    refused.clear();
    Installed(current, true);
    const ApplyArgs args = Handed(c.update);
    c.arrange();

    EXPECT_EQ(Run(args), 0);

    watch.reset();
    held.reset();
    EXPECT_EQ(shown_, std::vector<std::wstring>{HandOverBox(c.message())});
    EXPECT_EQ(StartedGames(), std::vector<std::wstring>{Versions(c.current) + L"\\OstmereField.exe"});
    EXPECT_EQ(test::ListDir(Versions()), c.versions());
    EXPECT_EQ(Pointer(L"current.json"), std::string("{\"version\":\"") + c.current + "\"}");
    EXPECT_EQ(test::ListDir(store_.Cache()),
              c.cached ? std::vector<std::wstring>{c.update.sha256 + L".zip"} : std::vector<std::wstring>{});
    if (c.cached) {
      EXPECT_EQ(test::ReadBytes(CachedPackage(c.update)), c.update.package);
    } else {
      EXPECT_EQ(test::ReadBytes(package_), c.update.package);
    }
    EXPECT_EQ(test::Exists(package_), !c.cached);
    EXPECT_EQ(test::Exists(manifest_), c.manifest_left);
    for (const std::wstring& name : test::ListDir(store_.Root)) {
      EXPECT_FALSE(name.starts_with(L"staging-")) << WideToUtf8(name);
    }
    ::SetFileAttributesW(manifest_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Failures that the hand-over does not take: the start-up failure box, exit code 1, no game.
TEST_F(HandOver, FailuresItDoesNotTakeEndTheRunWithoutFallback) {
  Installed(MakeUpdate("1.0.0.0"), true);
  Update array_manifest = MakeUpdate("2.0.0.0");
  array_manifest.manifest = "[]";
  const std::optional<Failure> wrong_type = test::FailureOf([&] { Release::Parse(array_manifest.manifest); });
  ASSERT_TRUE(wrong_type);
  ASSERT_EQ(wrong_type->kind(), Kind::WrongType);
  const auto before = test::Snapshot(store_.Root);

  EXPECT_EQ(Run(Handed(array_manifest)), 1);

  EXPECT_EQ(shown_, std::vector<std::wstring>{Program::StartupFailureText(wrong_type->message())});
  EXPECT_EQ(Records(), std::vector<std::wstring>{});
  EXPECT_EQ(test::Snapshot(store_.Root), before);
  EXPECT_TRUE(test::Exists(package_));
  EXPECT_TRUE(test::Exists(manifest_));
}

TEST_F(HandOver, GameThatCannotStartLeavesTheNewVersionCurrent) {
  Installed(MakeUpdate("1.0.0.0"), true);

  EXPECT_EQ(Run(Handed(MakeUpdate("2.0.0.0", {.file_list = true, .with_launcher = false, .game = "not a program"}))),
            1);

  ASSERT_EQ(shown_.size(), 1u) << WideToUtf8(shown_.front());
  EXPECT_TRUE(shown_[0].starts_with(L"Quorvel could not start.\n\n")) << WideToUtf8(shown_[0]);
  EXPECT_EQ(Records(), std::vector<std::wstring>{});
  EXPECT_EQ(Pointer(L"current.json"), "{\"version\":\"2.0.0.0\"}");
  EXPECT_FALSE(test::Exists(package_));
}

// The box comes first; the fallback then reads the damaged pointer file outside the hand-over's catch.
TEST_F(HandOver, DamagedCurrentPointerShowsTheBoxThenEndsInTheStartupFailure) {
  Installed(MakeUpdate("1.0.0.0"), false);
  test::WriteBytes(store_.Root + L"\\current.json", "{\"version\":");
  const std::optional<Failure> damaged = test::FailureOf([&] { store_.CurrentVersion(); });
  ASSERT_TRUE(damaged);
  ASSERT_EQ(damaged->kind(), Kind::JsonError);

  EXPECT_EQ(Run(Handed(MakeUpdate("2.0.0.0"))), 1);

  EXPECT_EQ(shown_, (std::vector<std::wstring>{HandOverBox(damaged->message()),
                                               Program::StartupFailureText(damaged->message())}));
  EXPECT_EQ(Records(), std::vector<std::wstring>{});
  EXPECT_EQ(test::ListDir(Versions()), std::vector<std::wstring>{L"1.0.0.0"});
}

TEST_F(HandOver, GameStillRunningAfterItsWaitEndsTheRunAndTouchesNothing) {
  Installed(MakeUpdate("1.0.0.0"), true);
  test::Process game(test::BinFile(L"testgame\\v1000\\OstmereField.exe"), L"--sleep 120000");
  const Update update = MakeUpdate("2.0.0.0");
  const ApplyArgs args = Handed(update, static_cast<std::int32_t>(game.id()));
  const auto before = test::Snapshot(store_.Root);

  EXPECT_EQ(Run(args), 1);

  EXPECT_EQ(shown_, std::vector<std::wstring>{Program::StartupFailureText(kGameDidNotClose)});
  EXPECT_EQ(test::Snapshot(store_.Root), before);
  EXPECT_EQ(test::ReadBytes(package_), update.package);
  EXPECT_EQ(test::ReadBytes(manifest_), update.manifest);
  game.Kill();
}

// The whole road: the game hands the update to the launcher copy in its folder through the bridge, and
// that launcher waits for the game, installs the update and starts the new version.
TEST_F(HandOver, GameHandsTheUpdateToTheLauncherThroughTheBridge) {
  const UpdateOptions shipped{.file_list = true, .with_launcher = true, .game = nullptr};
  Installed(MakeUpdate("1.0.0.0", shipped), true);
  const Update update = MakeUpdate("2.0.0.0", shipped);
  Handed(update);
  const std::wstring game = Versions("1.0.0.0") + L"\\OstmereField.exe";
  const std::wstring bridge = Versions("1.0.0.0") + L"\\OstmereUpdateLaunch.dll";

  EXPECT_EQ(test::Run(game, L"--call " + test::Quote(bridge) + L" om_update_apply " + test::Quote(package_) + L" " +
                                test::Quote(manifest_)),
            0u);

  EXPECT_EQ(StartedGames(2), (std::vector<std::wstring>{game, Versions("2.0.0.0") + L"\\OstmereField.exe"}));
  const std::wstring launcher = Versions("1.0.0.0") + L"\\Quorvel.exe";
  for (int attempt = 0; attempt < 600 && Store::ProcessesAt(launcher); ++attempt) ::Sleep(50);
  EXPECT_EQ(Pointer(L"current.json"), "{\"version\":\"2.0.0.0\"}");
  EXPECT_EQ(Pointer(L"previous.json"), "{\"version\":\"1.0.0.0\"}");
  EXPECT_EQ(test::ListDir(store_.Cache()), std::vector<std::wstring>{update.sha256 + L".zip"});
  EXPECT_FALSE(test::Exists(package_));
  EXPECT_FALSE(test::Exists(manifest_));
}

// Only a process running the game is waited for; the wait ends when that process ends.
TEST(WaitForExit, WaitsOnlyForTheGame) {
  const test::TempDir dir;
  const std::wstring other = dir / L"OstmereField.exe.bak.exe";
  const std::wstring named_case = dir / L"ostmerefield.EXE";
  test::WriteBytes(other, GameBytes());
  test::WriteBytes(named_case, GameBytes());
  struct Case {
    const char* name;
    std::wstring exe;
    bool waited;
  } const kCases[] = {
      {"the game", test::BinFile(L"testgame\\v1000\\OstmereField.exe"), true},
      {"the game's name in other letter case", named_case, true},
      {"another program", other, false},
  };
  const std::wstring record = dir / L"started.txt";
  ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", record.c_str());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ::DeleteFileW(record.c_str());
    test::Process process(c.exe, c.waited ? L"--sleep 1500" : L"--sleep 60000");
    // Inspected once it runs: a process that is still being created has no modules yet.
    for (int attempt = 0; attempt < 600 && !test::Exists(record); ++attempt) ::Sleep(10);
    Store::WaitForExit(static_cast<std::int32_t>(process.id()));
    EXPECT_EQ(::WaitForSingleObject(process.handle(), 0) == WAIT_OBJECT_0, c.waited);
  }
  ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", nullptr);
}

TEST(WaitForExit, ProcessIdWithoutProcessIsIgnored) {
  test::Process ended(test::BinFile(L"testgame\\v1000\\OstmereField.exe"), L"");
  ASSERT_TRUE(ended.Wait(60s).finished);
  // Just ended (it may still open, already signalled) and never used.
  for (const std::int32_t id : {static_cast<std::int32_t>(ended.id()), 0x7FFFFFF0}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(test::FailureOf([&] { Store::WaitForExit(id); }));
  }
}

}  // namespace
}  // namespace quorvel
