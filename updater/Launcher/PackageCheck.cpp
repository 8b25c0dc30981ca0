#include <windows.h>

#include <memory>

#include "core/Failure.h"
#include "core/Release.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "os/Files.h"

namespace quorvel {
namespace {

// Measured over a game-sized folder: from 64 KiB to 1 MiB the system's cost per read is lost in the
// hashing, while a buffer that still fits a core's cache keeps the hash reading from it.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;

// One buffer per thread for the whole run: under Wine a fresh buffer of this size per file costs
// more than hashing a small file, and memory stays flat however large the game grows.
std::span<std::uint8_t> ReadBuffer() {
  thread_local const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBytes);
  return {buffer.get(), kReadBytes};
}

// The hex digest of the bytes from the file's current position to its end.
std::wstring DigestOf(HANDLE file) {
  const std::span<std::uint8_t> buffer = ReadBuffer();
  Sha256 hasher;
  for (;;) {
    const std::size_t got = os::ReadSome(file, buffer.data(), buffer.size());
    hasher.Update(buffer.first(got));
    if (got < buffer.size()) break;
  }
  return Widen(hasher.FinalHex());
}

[[noreturn]] void PackageMismatch() {
  Fail(Kind::InvalidData, L"The update package does not match the signed release.");
}

}  // namespace

std::wstring Release::HashFile(const std::wstring& path) {
  // Others may keep reading, writing and deleting: the game may hold its own files open.
  const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  return DigestOf(file.get());
}

void Release::VerifyPackage(const std::wstring& path) const {
  // Others may only read: a package that another process still writes is refused, not half hashed.
  const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ);
  if (os::FileSize(file.get()) != Bytes) PackageMismatch();
  if (DigestOf(file.get()) != Sha256) PackageMismatch();
}

}  // namespace quorvel
