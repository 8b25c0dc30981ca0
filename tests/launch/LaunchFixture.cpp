#include "LaunchFixture.h"

#include <windows.h>

#include <thread>

#include "TestSigner.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace quorvel::test {

std::vector<GameFile> GameFiles() {
  return {
      {"OstmereField.exe", ReadBytes(BinFile(L"testgame\\v1000\\OstmereField.exe"))},
      {"data.win", std::string(5000, 'w')},
      {"levels/one.bin", "level one"},
  };
}

Packaged PackageRelease(const std::wstring& scratch, const std::string& version,
                        const std::optional<std::string>& arguments, const std::vector<GameFile>& files) {
  ZipWriter zip;
  std::vector<FileRow> rows;
  for (const GameFile& f : files) {
    zip.File(f.name, f.bytes);
    rows.push_back({f.name, LowerHex(Sha256::Of(f.bytes)), static_cast<std::int64_t>(f.bytes.size())});
  }
  const std::string package = zip.Bytes();
  const std::wstring package_path = Join(scratch, L"package-" + Utf8ToWide(version) + L".zip");
  WriteBytes(package_path, package);
  std::string document = SignedRelease({.version = version,
                                        .sha256 = LowerHex(Sha256::Of(package)),
                                        .bytes = static_cast<std::int64_t>(package.size()),
                                        .arguments = arguments,
                                        .files = rows});
  Release release = Release::Parse(document);
  return {std::move(document), package_path, std::move(release)};
}

Installed InstallCurrent(const Store& store, const std::wstring& scratch, const std::string& version,
                         const std::optional<std::string>& arguments, const std::vector<GameFile>& files) {
  const Packaged packaged = PackageRelease(scratch, version, arguments, files);
  const std::wstring folder = store.Install(packaged.release, packaged.package);
  store.SetCurrent(packaged.release.Version);
  return {packaged.release, folder};
}

std::vector<std::wstring> WaitForRecords(const std::wstring& record, std::size_t count,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::wstring> lines;
    if (Exists(record)) {
      const std::wstring text = Utf8ToWide(ReadBytes(record));
      for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
      }
    }
    if (lines.size() >= count) return lines;
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void WaitUntilEnded(const std::wstring& exe) {
  for (int attempt = 0; attempt < 600 && Store::ProcessesAt(exe); ++attempt) ::Sleep(50);
}

const StartCase kStartCases[2] = {
    {"1.0.0.0", "-game kob.win", {L"-game", L"kob.win"}},
    {"1.0.0.1", std::nullopt, {}},
};

std::wstring GameRecord(const std::wstring& folder, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + folder + L"\\OstmereField.exe\"";
  for (const std::wstring& a : args) line += L" " + a;
  std::wstring record = L"exe=" + folder + L"\\OstmereField.exe|cwd=" + folder + L"|line=" + line + L"|argc=" +
                        std::to_wstring(args.size());
  for (const std::wstring& a : args) record += L"|arg=" + a;
  return record;
}

RecordTo::RecordTo(const std::wstring& path) {
  ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", path.c_str());
}
RecordTo::~RecordTo() {
  ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", nullptr);
}

}  // namespace quorvel::test
