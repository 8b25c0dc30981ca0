#include <windows.h>
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <future>

#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "os/Error.h"
#include "os/Handle.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The lock name computed without the launcher's own SHA-256 and case mapping.
std::wstring IndependentLockName(const std::wstring& path) {
  wchar_t upper[1024];
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(), static_cast<int>(path.size()),
                                upper, 1024, nullptr, nullptr, 0);
  std::string utf8(::WideCharToMultiByte(CP_UTF8, 0, upper, n, nullptr, 0, nullptr, nullptr), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, upper, n, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  BCRYPT_ALG_HANDLE alg = nullptr;
  ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  UCHAR digest[32];
  ::BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(utf8.data()), static_cast<ULONG>(utf8.size()), digest, 32);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  std::wstring name = L"Local\\Quorvel-";
  for (int i = 0; i < 10; ++i) {
    wchar_t hex[3];
    swprintf(hex, 3, L"%02X", digest[i]);
    name += hex;
  }
  return name;
}

TEST(StoreLock, NameIgnoresLetterCaseOfThePath) {
  const std::wstring path = L"C:\\Games\\Ostmere F\u00e9ld\\game";
  const std::wstring other = L"c:\\GAMES\\ostmere f\u00c9LD\\Game";
  EXPECT_EQ(Store::LockName(path), IndependentLockName(path));
  EXPECT_EQ(Store::LockName(other), Store::LockName(path));
  EXPECT_NE(Store::LockName(L"C:\\Games\\Other\\game"), Store::LockName(path));
  EXPECT_EQ(Store::LockName(path).size(), 14u + 20u);
}

class StoreLockProcess : public ::testing::Test {
 protected:
  test::TempDir dir_;
  Store store_{dir_ / L"game", std::nullopt};
  std::wstring marker_ = dir_ / L"held";

  // Starts a second process that takes this store's lock and holds it.
  std::unique_ptr<test::Process> StartHolder() {
    auto holder = std::make_unique<test::Process>(
        test::BinFile(L"lockholder.exe"), test::Quote(Store::LockName(store_.Root)) + L" " + test::Quote(marker_));
    for (int i = 0; i < 1000 && !test::Exists(marker_); ++i) ::Sleep(10);
    EXPECT_TRUE(test::Exists(marker_)) << "holder did not take the lock";
    return holder;
  }
};

TEST_F(StoreLockProcess, IsTakenAndReleasedByTheCallingThread) {
  {
    StoreLock lock = store_.Lock();
    ASSERT_TRUE(lock.get());
  }
  // Released on destruction: another process takes it at once and finishes.
  const auto exit_code = test::Run(test::BinFile(L"lockholder.exe"),
                                   test::Quote(Store::LockName(store_.Root)) + L" " + test::Quote(marker_) + L" 0",
                                   30s);
  EXPECT_EQ(exit_code, 0u);
}

TEST_F(StoreLockProcess, HolderKilledWithoutReleaseHandsTheLockOver) {
  auto holder = StartHolder();
  auto waiter = std::async(std::launch::async, [this] { return store_.Lock().get() != nullptr; });
  EXPECT_EQ(waiter.wait_for(500ms), std::future_status::timeout) << "lock taken while held";
  holder->Kill();
  ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST_F(StoreLockProcess, BusyLockFailsAfterTheWait) {
  auto holder = StartHolder();
  try {
    store_.Lock();
    ADD_FAILURE() << "lock taken while held";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Kind::IoError);
    EXPECT_EQ(failure.message(), L"Another Quorvel launcher is busy. Try again in a moment.");
  }
}

TEST(StoreLockName, HeldByAnotherKindOfObjectFailsWithoutKind) {
  test::TempDir dir;
  const Store store{dir / L"game", std::nullopt};
  const os::UniqueHandleNull event(::CreateEventW(nullptr, TRUE, FALSE, Store::LockName(store.Root).c_str()));
  ASSERT_TRUE(event);
  try {
    store.Lock();
    ADD_FAILURE() << "lock taken over an event";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Kind::None);
  }
}

// Wine does not enforce an object's access list, so a refused mutex is checked on the mapping alone.
TEST(SystemErrorKinds, FollowTheCodeAndTheOperation) {
  using os::Operation;
  struct Case {
    DWORD code;
    Operation operation;
    Kind kind;
  } const kCases[] = {
      {ERROR_FILE_NOT_FOUND, Operation::File, Kind::FileNotFound},
      {ERROR_PATH_NOT_FOUND, Operation::File, Kind::DirectoryNotFound},
      {ERROR_ACCESS_DENIED, Operation::File, Kind::AccessDenied},
      {ERROR_ACCESS_DENIED, Operation::FolderMoveOrRemoval, Kind::IoError},
      {ERROR_ACCESS_DENIED, Operation::NamedMutex, Kind::AccessDenied},
      {ERROR_INVALID_HANDLE, Operation::NamedMutex, Kind::None},
      {ERROR_INVALID_HANDLE, Operation::File, Kind::IoError},
      {ERROR_OPERATION_ABORTED, Operation::File, Kind::None},
      {ERROR_SHARING_VIOLATION, Operation::File, Kind::IoError},
      {ERROR_NOT_ENOUGH_QUOTA, Operation::NamedMutex, Kind::IoError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(os::KindOf(c.code, c.operation), c.kind);
  }
}

}  // namespace
}  // namespace quorvel
