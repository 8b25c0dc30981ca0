#pragma once
// Move-only owners of Win32 handles (the design of WIL's unique_any): one template, one traits type
// per kind of "no handle" value and close function. Closing never changes the last error.
#include <windows.h>

#include <bcrypt.h>

#include <utility>

namespace quorvel::os {

template <typename Traits>
class UniqueHandle {
 public:
  using pointer = typename Traits::pointer;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(pointer value) noexcept : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  pointer get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }
  pointer release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  void reset(pointer value = Traits::Invalid()) noexcept {
    pointer old = std::exchange(value_, value);
    if (old != Traits::Invalid()) {
      const DWORD error = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(error);
    }
  }
  pointer* put() noexcept {
    reset();
    return &value_;
  }

 private:
  pointer value_ = Traits::Invalid();
};

struct NullHandleTraits {  // mutex, process, thread, event, file mapping
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};
struct FileHandleTraits {  // CreateFileW
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};
struct FindHandleTraits {  // FindFirstFileExW
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { ::FindClose(h); }
};
struct LocalMemoryTraits {  // LocalAlloc, CommandLineToArgvW, CryptDecodeObjectEx(ALLOC), FormatMessageW
  using pointer = HLOCAL;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::LocalFree(h); }
};

struct BCryptAlgorithmTraits {  // BCryptOpenAlgorithmProvider
  using pointer = BCRYPT_ALG_HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct BCryptKeyTraits {  // BCryptImportKeyPair; destroy a key before its algorithm's provider
  using pointer = BCRYPT_KEY_HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::BCryptDestroyKey(h); }
};

using UniqueHandleNull = UniqueHandle<NullHandleTraits>;
using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueLocal = UniqueHandle<LocalMemoryTraits>;
using UniqueBCryptAlgorithm = UniqueHandle<BCryptAlgorithmTraits>;
using UniqueBCryptKey = UniqueHandle<BCryptKeyTraits>;

// An owned PROCESS_INFORMATION: both handles are closed.
struct ProcessHandles {
  UniqueHandleNull process;
  UniqueHandleNull thread;
  DWORD id = 0;
};

}  // namespace quorvel::os
