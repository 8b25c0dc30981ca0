#pragma once
// A file as a ZIP byte source: opened for reading while other processes may only read it, so
// nothing changes the archive while it is read. Owns the handle; throws Failure by the system's
// error when the file cannot be opened or read.
#include <cstdint>
#include <span>
#include <string>

#include "core/ZipArchive.h"
#include "os/Handle.h"

namespace quorvel::os {

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::wstring& path);

  std::int64_t Size() const override { return size_; }
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  UniqueFile file_;
  std::int64_t size_ = 0;
};

}  // namespace quorvel::os
