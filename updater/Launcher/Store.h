#pragma once
// One store: the "game" folder with its versions, pointer files and cache. Every launch and update
// operation is an operation of the store; the definitions are spread over one file per concept.
// Every operation throws Failure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Release.h"
#include "os/Handle.h"

namespace quorvel {

struct ApplyArgs;

// The store's named mutex, owned by the thread that took it; released and closed on destruction.
class StoreLock {
 public:
  explicit StoreLock(os::UniqueHandleNull mutex) noexcept : mutex_(std::move(mutex)) {}
  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock();
  HANDLE get() const noexcept { return mutex_.get(); }

 private:
  os::UniqueHandleNull mutex_;
};

class Store {
 public:
  std::wstring Root;
  std::optional<std::wstring> LauncherDir;

  static Store Locate(const std::wstring& own_path);
  std::wstring Cache() const;
  StoreLock Lock() const;
  static std::wstring LockName(const std::wstring& root);
  static void RejectReparse(const std::wstring& path);
  static std::wstring PrivateFile(const std::wstring& path);

  std::optional<std::wstring> CurrentVersion() const;
  void SetCurrent(const std::wstring& version) const;

  std::wstring Install(const Release& release, const std::wstring& package) const;

  void Repair(const Release& release, const std::wstring& version_folder) const;
  static void Download(const Release& release, const std::wstring& path);

  void UpdateSelf(const std::wstring& launcher_path, const Release& release, const std::wstring& version_folder) const;

  void Play(const std::wstring& launcher_path) const;
  void Cleanup(const std::wstring& launcher_path) const;
  bool GameRunning() const;
  static bool ProcessesAt(const std::wstring& executable);
  static void Start(const Release& release, const std::wstring& version_folder);

  void Apply(const ApplyArgs& args) const;
  static void WaitForExit(std::int32_t process_id);
  void Prune(const std::wstring& keep, const std::optional<std::wstring>& previous) const;
};

}  // namespace quorvel
