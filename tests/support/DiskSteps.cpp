#include "DiskSteps.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "core/Text.h"

namespace quorvel {
namespace {

test::DiskWatcher& Watcher() {
  static test::DiskWatcher watcher;
  return watcher;
}

struct Steps {
  std::wstring log = test::EnvironmentVariable(L"QUORVEL_STEP_LOG");
  unsigned long stop_at = std::wcstoul(test::EnvironmentVariable(L"QUORVEL_STOP_AT").c_str(), nullptr, 10);
  unsigned long count = 0;
};

void Append(const std::wstring& log, const std::string& line) {
  const HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

namespace test {

WatchDisk::WatchDisk(DiskWatcher watcher) {
  Watcher() = std::move(watcher);
}
WatchDisk::~WatchDisk() {
  Watcher() = nullptr;
}

const wchar_t* ChangeName(os::Change change) {
  switch (change) {
    case os::Change::CreateFolder: return L"create-folder";
    case os::Change::NewFile: return L"new-file";
    case os::Change::Write: return L"write";
    case os::Change::Flush: return L"flush";
    case os::Change::Truncate: return L"truncate";
    case os::Change::SetAttributes: return L"set-attributes";
    case os::Change::Move: return L"move";
    case os::Change::RemoveFile: return L"remove-file";
    case os::Change::RemoveFolder: return L"remove-folder";
  }
  return L"?";
}

}  // namespace test

namespace os {

void BeforeChange(Change change, std::wstring_view path) {
  static Steps steps;
  ++steps.count;
  if (steps.stop_at != 0 && steps.count == steps.stop_at)
    ::TerminateProcess(::GetCurrentProcess(), test::kStoppedExitCode);
  if (!steps.log.empty()) {
    Append(steps.log,
           std::to_string(steps.count) + " " + WideToUtf8(test::ChangeName(change)) + " " + WideToUtf8(path) + "\n");
  }
  if (const test::DiskWatcher& watcher = Watcher()) watcher(change, path);
}

}  // namespace os
}  // namespace quorvel
