#pragma once
// The test build of the disk-change point (os/DiskChange.h). A program that links quorvel_disk_steps
// gets this one in place of the shipped program's empty one; the shipped Quorvel.exe never does.
// - In-process tests set a watcher that sees, and can fail by throwing, every change that launcher
//   code makes.
// - A launcher run as its own process reads two variables: QUORVEL_STEP_LOG names a file to which
//   every change is appended as one line "<n> <change> <path>", and QUORVEL_STOP_AT=<n> ends the
//   process (TerminateProcess, exit code kStoppedExitCode) just before change n is made.
#include <functional>
#include <string>
#include <string_view>

#include "os/DiskChange.h"

namespace quorvel::test {

inline constexpr unsigned kStoppedExitCode = 99;

using DiskWatcher = std::function<void(os::Change change, std::wstring_view path)>;

// Sets the watcher for its lifetime; one at a time.
class WatchDisk {
 public:
  explicit WatchDisk(DiskWatcher watcher);
  ~WatchDisk();
  WatchDisk(const WatchDisk&) = delete;
  WatchDisk& operator=(const WatchDisk&) = delete;
};

const wchar_t* ChangeName(os::Change change);

}  // namespace quorvel::test
