#pragma once
// Stores for the launch tests, made the way the launcher makes them: a signed release over the test
// game and two data files, installed from a real package and made current. Tests only; failures throw.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Store.h"
#include "core/Release.h"

namespace quorvel::test {

struct GameFile {
  std::string name;  // '/' separators
  std::string bytes;
};

// The test game that records its starts, and two data files.
std::vector<GameFile> GameFiles();

struct Installed {
  Release release;
  std::wstring folder;
};

// A signed release of `files` as `version`: its document, and its package written into `scratch`.
struct Packaged {
  std::string document;
  std::wstring package;
  Release release;
};
Packaged PackageRelease(const std::wstring& scratch, const std::string& version,
                        const std::optional<std::string>& arguments = std::nullopt,
                        const std::vector<GameFile>& files = GameFiles());

// Installs `files` as `version` through a package written into `scratch`, and makes it current.
Installed InstallCurrent(const Store& store, const std::wstring& scratch, const std::string& version = "1.0.0.0",
                         const std::optional<std::string>& arguments = std::nullopt,
                         const std::vector<GameFile>& files = GameFiles());

// The records of the test game's starts, one a line, once `count` are there (empty after `timeout`).
std::vector<std::wstring> WaitForRecords(const std::wstring& record, std::size_t count,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The launcher does not wait for the game that it starts; a test that removes or reuses the game's
// folder, or starts the launcher again, waits until the game at `exe` has ended.
void WaitUntilEnded(const std::wstring& exe);

// What the test game records when the launcher starts it from `folder`: the quoted program path, then
// the arguments, each after one blank.
std::wstring GameRecord(const std::wstring& folder, const std::vector<std::wstring>& args);

// Releases with and without the game's arguments, and the arguments the game then gets.
struct StartCase {
  const char* version;
  std::optional<std::string> arguments;
  std::vector<std::wstring> args;
};
extern const StartCase kStartCases[2];

// Sets OSTMERE_TEST_RECORD for the lifetime of the object.
class RecordTo {
 public:
  explicit RecordTo(const std::wstring& path);
  ~RecordTo();
  RecordTo(const RecordTo&) = delete;
  RecordTo& operator=(const RecordTo&) = delete;
};

}  // namespace quorvel::test
