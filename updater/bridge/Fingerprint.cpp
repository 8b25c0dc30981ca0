#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Handles.h"
#include "OstmereUpdateLaunch.h"
#include "PathChecks.h"

namespace bridge {
namespace {

constexpr DWORD kHostPathBufferUnits = 32768;
constexpr DWORD kReadChunkBytes = 0x100000;
constexpr ULONG kSha1Bytes = 20;
constexpr const wchar_t* kDataFileNames[] = {L"data.win", L"kob.win"};

using Sha1Digest = std::array<unsigned char, kSha1Bytes>;

// The game's text: "" or 40 hex digits. Zero when the library is loaded.
char fingerprint_buffer[2 * kSha1Bytes + 1];

// The first data file beside the host executable that opens, or none.
KernelHandle OpenDataFile() {
  std::wstring host(kHostPathBufferUnits, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, host.data(), kHostPathBufferUnits);
  if (length == 0 || length >= kHostPathBufferUnits) return {};
  host.resize(length);
  const std::size_t cut = host.rfind(L'\\');
  if (cut == std::wstring::npos) return {};
  const std::wstring folder = host.substr(0, cut + 1);
  for (const wchar_t* name : kDataFileNames) {
    KernelHandle file = OwnFile(::CreateFileW(for_system_call(folder + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file) return file;
  }
  return {};
}

// SHA-1 of the file from its start to its end, or none when the provider, a read or the hash fails.
std::optional<Sha1Digest> HashFile(HANDLE file) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) return std::nullopt;
  const AlgorithmHandle algorithm(opened);
  BCRYPT_HASH_HANDLE created = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), &created, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  const HashHandle hash(created);
  std::vector<unsigned char> chunk(kReadChunkBytes);
  for (;;) {
    DWORD got = 0;
    // A read that fails part-way gives no digest: the digest of a part is not the file's.
    if (!::ReadFile(file, chunk.data(), kReadChunkBytes, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), chunk.data(), got, 0))) return std::nullopt;
  }
  Sha1Digest digest{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest.data(), kSha1Bytes, 0))) return std::nullopt;
  return digest;
}

void WriteHexDigest(const Sha1Digest& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    fingerprint_buffer[2 * i] = kDigits[digest[i] >> 4];
    fingerprint_buffer[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  fingerprint_buffer[2 * digest.size()] = '\0';
}

}  // namespace
}  // namespace bridge

extern "C" const char* om_build_fingerprint() noexcept {
  bridge::fingerprint_buffer[0] = '\0';
  try {
    bridge::KernelHandle file = bridge::OpenDataFile();
    if (!file) return bridge::fingerprint_buffer;
    const std::optional<bridge::Sha1Digest> digest = bridge::HashFile(file.get());
    file.reset();
    if (digest) bridge::WriteHexDigest(*digest);
  } catch (...) {
    // A failed allocation: the text stays "".
  }
  return bridge::fingerprint_buffer;
}
