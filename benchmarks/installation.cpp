// Extraction and installation of an update package, timed; benchmarks/install.sh makes the package
// and sets the figures next to unzip's.
//   installation extract <package> <destination>         times Release::Extract into a new folder
//   installation install <package> <file list> <store>   times Store::Install into a new store folder
// <file list> holds one "sha256 size name" line per file of the package, the signed list to check
// against. Each prints "seconds <s>"; install adds the private bytes in use just before it and the
// process's peaks, in bytes.
#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "Store.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Files.h"
#include "os/Handle.h"

namespace {

using namespace quorvel;

std::string ReadText(const std::wstring& path) {
  const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ);
  return os::ReadRest(file.get());
}

Release SignedRelease(const std::wstring& file_list) {
  Release release;
  release.Raw = "{\"benchmark\":true}";
  release.Version = L"1.0.0.0";
  FileList files;
  std::istringstream lines(ReadText(file_list));
  std::string sha256, name;
  std::int64_t bytes = 0;
  while (lines >> sha256 >> bytes >> name) files.Add(Utf8ToWide(name), FileEntry{Widen(sha256), bytes});
  release.Files = std::move(files);
  return release;
}

PROCESS_MEMORY_COUNTERS_EX Memory() {
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
  return memory;
}

int Run(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (!((mode == L"extract" && argc == 4) || (mode == L"install" && argc == 5))) {
    std::fprintf(stderr,
                 "usage: installation extract <package> <destination>\n"
                 "       installation install <package> <file list> <store>\n");
    return 2;
  }
  if (mode == L"extract") {
    os::CreateFolders(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    Release::Extract(argv[2], argv[3]);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("seconds %.3f\n", seconds.count());
    return 0;
  }
  const Release release = SignedRelease(argv[3]);
  os::CreateFolders(argv[4]);
  const std::size_t before = Memory().PagefileUsage;
  const auto start = std::chrono::steady_clock::now();
  Store{argv[4], std::nullopt}.Install(release, argv[2]);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const PROCESS_MEMORY_COUNTERS_EX after = Memory();
  std::printf("seconds %.3f\n", seconds.count());
  std::printf("private_bytes_before %llu\n", static_cast<unsigned long long>(before));
  std::printf("peak_private_bytes %llu\n", static_cast<unsigned long long>(after.PeakPagefileUsage));
  std::printf("peak_working_set_bytes %llu\n", static_cast<unsigned long long>(after.PeakWorkingSetSize));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
