#include <objbase.h>
#include <windows.h>

#include "Store.h"
#include "core/Failure.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Path.h"

namespace quorvel {
namespace {
constexpr DWORD kLockWaitMs = 30000;
constexpr DWORD kMutexAccess = MAXIMUM_ALLOWED | SYNCHRONIZE | MUTEX_MODIFY_STATE;  // 0x2100001
}  // namespace

StoreLock::~StoreLock() {
  if (mutex_) ::ReleaseMutex(mutex_.get());
}

std::wstring Store::LockName(const std::wstring& root) {
  const Sha256::Digest digest = Sha256::Of(WideToUtf8(ToUpperInvariant(os::FullPath(root))));
  return L"Local\\Quorvel-" + Widen(UpperHex(std::span(digest).first(10)));
}

StoreLock Store::Lock() const {
  os::UniqueHandleNull mutex(::CreateMutexExW(nullptr, LockName(Root).c_str(), 0, kMutexAccess));
  if (!mutex) os::ThrowLastError(os::Operation::NamedMutex);
  HANDLE handle = mutex.get();
  DWORD index = 0;
  // Keeps dispatching messages while it waits: the main thread is a single-threaded apartment.
  const HRESULT hr = ::CoWaitForMultipleHandles(0, kLockWaitMs, 1, &handle, &index);
  if (hr == RPC_S_CALLPENDING) Fail(Kind::IoError, L"Another Quorvel launcher is busy. Try again in a moment.");
  if (FAILED(hr)) os::ThrowWin32(static_cast<DWORD>(hr));
  // WAIT_ABANDONED_0: the former owner ended without releasing it; the lock is ours all the same.
  if (index != WAIT_OBJECT_0 && index != WAIT_ABANDONED_0) os::ThrowWin32(ERROR_INVALID_STATE);
  return StoreLock(std::move(mutex));
}

}  // namespace quorvel
