#include "CheckSupport.h"

#include <windows.h>

#include <bcrypt.h>

#include <chrono>
#include <stdexcept>

namespace quorvel::test {

std::wstring IndependentSha256(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
    throw std::runtime_error("BCrypt has no SHA-256");
  UCHAR digest[32];
  const NTSTATUS status = ::BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                       static_cast<ULONG>(bytes.size()), digest, sizeof digest);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0) throw std::runtime_error("BCrypt could not hash");
  std::wstring hex;
  for (UCHAR b : digest) {
    hex.push_back(L"0123456789abcdef"[b >> 4]);
    hex.push_back(L"0123456789abcdef"[b & 15]);
  }
  return hex;
}

HeldFile::HeldFile(const std::wstring& path, const std::wstring& options) {
  const std::wstring marker = markers_ / L"held";
  holder_ = std::make_unique<Process>(BinFile(L"fileholder.exe"), Quote(path) + L" " + Quote(marker) + L" " + options);
  for (int i = 0; i < 2000 && !Exists(marker); ++i) {
    if (holder_->Wait(std::chrono::milliseconds(10)).finished)
      throw std::runtime_error("the holder did not get the file");
  }
  if (!Exists(marker)) throw std::runtime_error("the holder did not start");
}

HeldFile::~HeldFile() {
  holder_->Kill();
}

}  // namespace quorvel::test
