#pragma once
// Owners of the bridge's system handles: each closes its handle when it goes out of scope, on every
// path. Nothing here throws.
#include <windows.h>

#include <bcrypt.h>

#include <memory>

namespace bridge {

struct KernelHandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using KernelHandle = std::unique_ptr<void, KernelHandleCloser>;

// CreateFileW reports "no file" as INVALID_HANDLE_VALUE, which an owner must not close.
inline KernelHandle OwnFile(HANDLE handle) noexcept {
  return KernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const noexcept { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using AlgorithmHandle = std::unique_ptr<void, AlgorithmCloser>;

struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const noexcept { ::BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDestroyer>;

}  // namespace bridge
