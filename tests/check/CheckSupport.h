#pragma once
// Fixtures of the folder, package and pointer-file tests: a file held open by a second, real process, and SHA-256 digests computed through BCrypt, apart from the
// launcher's own hashing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FailureOf.h"
#include "TestSupport.h"
#include "core/Failure.h"

namespace quorvel::test {

// 64 lower-case hex digits; throws std::runtime_error when BCrypt refuses.
std::wstring IndependentSha256(std::string_view bytes);

// Runs fileholder on `path` with `options` (see fileholder.cpp) until destroyed; the file is held
// once the constructor returns. Throws std::runtime_error when the holder does not get the file.
class HeldFile {
 public:
  HeldFile(const std::wstring& path, const std::wstring& options);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  TempDir markers_;
  std::unique_ptr<Process> holder_;
};

}  // namespace quorvel::test
