// The folder check of every start, timed over a version folder of 2,000 files and 1 GiB.
//   check make <folder>                                     writes the folder (pseudo-random bytes)
//   check run <folder> <digests> <openssl seconds> <label>  times Release::Check against the list
// <digests> is the output of `openssl dgst -sha256 -r` over the folder's files, run from inside the
// folder, so the signed list comes from another implementation. `run` prints one line under <label>:
// the time, the ratio of throughputs to OpenSSL's and the peak memory; it exits with 1 when the
// check finds a problem.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Files.h"
#include "os/Path.h"

namespace {

using namespace quorvel;

constexpr int kFiles = 2000;
constexpr std::int64_t kTotalBytes = std::int64_t{1} << 30;
constexpr std::int64_t kLargestBytes = std::int64_t{384} << 20;  // the one big data file of a game
constexpr int kFolders = 40;
constexpr int kRuns = 3;

struct Random {
  std::uint64_t state = 0x243F6A8885A308D3ull;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Many small files, some medium ones and one large one, like a game's folder; a few are empty.
std::vector<std::int64_t> Sizes() {
  Random random;
  std::vector<double> weights(kFiles - 1);
  double sum = 0;
  for (double& w : weights) {
    const double u = static_cast<double>(random.Next() % 1000000) / 1000000.0;
    w = u * u * u * u;
    sum += w;
  }
  std::vector<std::int64_t> sizes{kLargestBytes};
  std::int64_t rest = kTotalBytes - kLargestBytes;
  for (double w : weights) sizes.push_back(static_cast<std::int64_t>(w / sum * static_cast<double>(rest)));
  std::int64_t total = 0;
  for (std::int64_t s : sizes) total += s;
  sizes[1] += kTotalBytes - total;
  return sizes;
}

std::wstring RelativeName(int index) {
  if (index == 0) return L"data.win";
  const int folder = index % kFolders;
  std::wstring path;
  if (folder > 0) path = L"data/set" + std::to_wstring(folder % 8) + L"/part" + std::to_wstring(folder) + L"/";
  if (folder > 0 && folder % 3 == 0) path += L"deep/";
  return path + L"file" + std::to_wstring(index) + L".bin";
}

int Make(const std::wstring& folder) {
  const std::vector<std::int64_t> sizes = Sizes();
  Random random;
  std::vector<std::uint64_t> block((1u << 20) / sizeof(std::uint64_t));
  for (int i = 0; i < kFiles; ++i) {
    std::wstring path = os::Join(folder, RelativeName(i));
    std::replace(path.begin(), path.end(), L'/', L'\\');
    os::CreateFolders(os::Parent(path));
    os::UniqueFile file(::CreateFileW(os::Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 2;
    for (std::int64_t left = sizes[i]; left > 0;) {
      for (std::uint64_t& word : block) word = random.Next();
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size() * 8));
      os::WriteAllOf(file.get(), std::string_view(reinterpret_cast<const char*>(block.data()), chunk));
      left -= static_cast<std::int64_t>(chunk);
    }
  }
  os::WriteFile(os::Join(folder, L"verified-release.json"), "{}");
  return 0;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int Run(const std::wstring& folder, const std::wstring& digests, double openssl_seconds, const std::wstring& label) {
  // Lines of `openssl dgst -sha256 -r`: 64 hex digits, " *", the path as given ("./a/b").
  Release release;
  release.Files.emplace();
  std::int64_t total = 0;
  const std::string text = os::ReadRest(os::OpenForRead(digests, FILE_SHARE_READ).get());
  for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.size() < 67) continue;
    std::wstring name = Utf8ToWide(line.substr(66));
    if (name.starts_with(L"./")) name.erase(0, 2);
    std::wstring path = os::Join(folder, name);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    const auto data = os::TryAttributes(path);
    if (!data) {
      std::fwprintf(stderr, L"listed file not found: %ls\n", name.c_str());
      return 2;
    }
    total += os::SizeOf(*data);
    release.Files->Add(name, FileEntry{Utf8ToWide(line.substr(0, 64)), os::SizeOf(*data)});
  }
  if (release.Files->size() == 0) {
    std::fwprintf(stderr, L"no digests read\n");
    return 2;
  }

  double best = 1e9;
  std::vector<std::wstring> problems;
  for (int run = 0; run < kRuns; ++run) {
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    problems = release.Check(folder);
    ::QueryPerformanceCounter(&end);
    best = std::min(best, Seconds(start, end));
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);

  const double mb = static_cast<double>(total) / 1e6;
  std::wprintf(
      L"Release::Check, %ls: %.3f s, %.0f MB/s, %.2f of openssl's throughput (target: at least 0.80); "
      L"peak memory %.1f MiB working set, %.1f MiB private (best of %d runs, %zu files, %lld bytes)\n",
      label.c_str(), best, mb / best, openssl_seconds / best,
      static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0,
      static_cast<double>(memory.PeakPagefileUsage) / 1048576.0, kRuns, release.Files->size(),
      static_cast<long long>(total));
  if (!problems.empty()) {
    std::wprintf(L"the check found %zu problems, the first: %ls\n", problems.size(), problems.front().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == L"make") return Make(os::FullPath(args[1]));
    if (args.size() == 5 && args[0] == L"run")
      return Run(os::FullPath(args[1]), os::FullPath(args[2]), std::wcstod(args[3].c_str(), nullptr), args[4]);
    std::fwprintf(stderr, L"usage: check make <folder> | check run <folder> <digests> <openssl seconds> <label>\n");
    return 2;
  } catch (const Failure& failure) {
    std::fwprintf(stderr, L"failed: %ls\n", failure.message().c_str());
    return 2;
  }
}
