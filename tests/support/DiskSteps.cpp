#include "DiskSteps.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace quorvel {
namespace {

test::DiskWatcher& Watcher() {
  static test::DiskWatcher watcher;
  return watcher;
}

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

struct Steps {
  std::wstring log = Variable(L"QUORVEL_STEP_LOG");
  unsigned long stop_at = std::wcstoul(Variable(L"QUORVEL_STOP_AT").c_str(), nullptr, 10);
  unsigned long count = 0;
};

// UTF-8, without the converter of the code under test.
std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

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
    case os::Change::Copy: return L"copy";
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
    Append(steps.log, std::to_string(steps.count) + " " + Utf8(test::ChangeName(change)) + " " + Utf8(path) + "\n");
  }
  if (const test::DiskWatcher& watcher = Watcher()) watcher(change, path);
}

}  // namespace os
}  // namespace quorvel
