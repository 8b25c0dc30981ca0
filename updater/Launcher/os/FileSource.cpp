#include "os/FileSource.h"

#include <algorithm>

#include "os/Error.h"
#include "os/Files.h"

namespace quorvel::os {

FileSource::FileSource(const std::wstring& path) : file_(OpenForRead(path, FILE_SHARE_READ)) {
  size_ = FileSize(file_.get());
}

std::size_t FileSource::ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size() && offset < size_) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buffer.data() + done, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      ThrowWin32(error);
    }
    if (got == 0) break;
    done += got;
    offset += got;
  }
  return done;
}

}  // namespace quorvel::os
