#include <gtest/gtest.h>

#include <optional>

#include "BridgeFixtures.h"

namespace {

namespace qt = quorvel::test;
using bridge_test::CallArgs;
using bridge_test::GameFolder;
using bridge_test::GameProcess;
using bridge_test::RunGame;
using bridge_test::Utf8;

constexpr std::size_t kChunkBytes = 1048576;

// Bytes that differ from chunk to chunk, so that a chunk hashed twice or left out changes the digest.
std::string Pseudo(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}

// The digest that coreutils' sha1sum gives for the same file.
std::string Sha1Sum(const std::wstring& file) {
  const qt::TempDir out;
  const std::wstring sum = out / L"sum.txt";
  if (!qt::UnixShell("sha1sum '" + qt::UnixPath(file) + "' > '" + qt::UnixPath(sum) + "'")) return "sha1sum failed";
  return qt::ReadBytes(sum).substr(0, 40);
}

class BridgeFingerprint : public ::testing::Test {
 protected:
  GameFolder game_{{}, L"Ostmere Field"};  // ASCII: its files' paths go through the Unix shell
  // The game's working folder and the library's own folder, with a data file of its own that must not count.
  qt::TempDir elsewhere_;
  const std::wstring bridge_ = elsewhere_ / L"OstmereUpdateLaunch.dll";

  void SetUp() override {
    qt::WriteBytes(elsewhere_ / L"data.win", "not the game's");
    ASSERT_TRUE(::CopyFileW(game_.Bridge().c_str(), bridge_.c_str(), TRUE));
  }

  void Place(const std::optional<std::string>& data, const std::optional<std::string>& kob) const {
    ::DeleteFileW((game_ / L"data.win").c_str());
    ::DeleteFileW((game_ / L"kob.win").c_str());
    if (data) qt::WriteBytes(game_ / L"data.win", *data);
    if (kob) qt::WriteBytes(game_ / L"kob.win", *kob);
  }

  enum class Expect { kData, kKob, kNothing };
  // The result line that the game prints when the digest is that of the named file, or "".
  std::string Expected(Expect file) const {
    return "string:" + (file == Expect::kData  ? Sha1Sum(game_ / L"data.win")
                        : file == Expect::kKob ? Sha1Sum(game_ / L"kob.win")
                                               : std::string());
  }

  std::vector<std::string> Fingerprint() const {
    return RunGame(game_.Game(), CallArgs(bridge_, L"--call", L"om_build_fingerprint"), elsewhere_.path()).output;
  }
};

TEST_F(BridgeFingerprint, DigestOfDataWinElseKobWinBesideTheGame) {
  struct Case {
    const char* label;
    std::optional<std::string> data, kob;
    Expect expected;
  } const kCases[] = {
      {"both", Pseudo(1000, 1), Pseudo(1000, 2), Expect::kData},
      {"only data.win", Pseudo(1000, 3), std::nullopt, Expect::kData},
      {"only kob.win", std::nullopt, Pseudo(1000, 4), Expect::kKob},
      {"empty data.win beside kob.win", "", Pseudo(1000, 5), Expect::kData},
      {"exactly one chunk", Pseudo(kChunkBytes, 6), std::nullopt, Expect::kData},
      {"three chunks and a part", Pseudo(3 * kChunkBytes + 123, 7), std::nullopt, Expect::kData},
      {"neither", std::nullopt, std::nullopt, Expect::kNothing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Place(c.data, c.kob);
    EXPECT_EQ(Fingerprint(), std::vector<std::string>{Expected(c.expected)});
  }
}

TEST_F(BridgeFingerprint, DataWinHeldOpenByAnotherProcessIsSharedWithReadersOnly) {
  struct Case {
    const char* label;
    DWORD access, share;  // of the other process's handle on data.win
    bool with_kob;
    Expect expected;
  } const kCases[] = {
      {"held for writing, kob.win present", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, Expect::kKob},
      {"held for writing, no kob.win", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false, Expect::kNothing},
      {"held for reading", GENERIC_READ, FILE_SHARE_READ, true, Expect::kData},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Place(Pseudo(1000, 8), c.with_kob ? std::optional<std::string>(Pseudo(1000, 9)) : std::nullopt);
    const std::string expected = Expected(c.expected);
    // This test process is the other process.
    const HANDLE holder =
        ::CreateFileW((game_ / L"data.win").c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Fingerprint(), std::vector<std::string>{expected});
    ::CloseHandle(holder);
  }
}

// Once data.win has opened it is the file to hash: a read that fails gives "", and kob.win is not tried.
TEST_F(BridgeFingerprint, DataWinThatOpensButCannotBeReadGivesNothing) {
  Place(std::nullopt, Pseudo(1000, 12));
  // Reading a process's own memory at address 0 fails with an I/O error on the first read.
  const std::wstring data = game_ / L"data.win";
  ASSERT_TRUE(qt::MakeLink(L"Z:\\proc\\self\\mem", data));
  EXPECT_EQ(Fingerprint(), std::vector<std::string>{"string:"});
  // Wine's own delete would act on the link's target.
  qt::UnixShell("rm -f '" + qt::UnixPath(data) + "'");
}

TEST_F(BridgeFingerprint, FailedCallAfterAGoodOneGivesNothingAtTheSameAddress) {
  Place(Pseudo(1000, 10), std::nullopt);
  const std::string expected = Sha1Sum(game_ / L"data.win");
  GameProcess game(game_.Game(), CallArgs(game_.Bridge(), L"--call-twice-on-cue", L"om_build_fingerprint"));
  EXPECT_EQ(game.ReadLine(), "string:" + expected);
  const std::string address = game.ReadLine();
  ASSERT_TRUE(address.starts_with("address:")) << address;
  ASSERT_TRUE(::DeleteFileW((game_ / L"data.win").c_str()));
  game.Cue();
  EXPECT_EQ(game.Finish(), (std::vector<std::string>{"string:", address}));
}

// Unlike the hand-over, the fingerprint makes no link test: a game reached through a link still reads.
TEST_F(BridgeFingerprint, GameReachedThroughAFolderLinkStillGetsItsDigest) {
  Place(Pseudo(1000, 11), std::nullopt);
  const qt::TempDir links;
  const std::wstring linked = links / L"linked game";
  ASSERT_TRUE(qt::MakeLink(game_.path(), linked));
  const bridge_test::GameRun run =
      RunGame(qt::Join(linked, L"OstmereField.exe"), CallArgs(game_.Bridge(), L"--call", L"om_build_fingerprint"));
  EXPECT_EQ(run.output, std::vector<std::string>{"string:" + Sha1Sum(game_ / L"data.win")});
}

}  // namespace
