#include "core/Sha256.h"

#include <gcrypt.h>

#include <cstring>

#include "core/Failure.h"
#include "core/Text.h"

namespace quorvel {
namespace {

void InitOnce() {
  static const bool ready = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) Fail(Kind::None, L"The hashing library could not be started.");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

gcry_md_hd_t Md(void* handle) { return static_cast<gcry_md_hd_t>(handle); }

}  // namespace

Sha256::Sha256() {
  InitOnce();
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) Fail(Kind::None, L"The hashing library could not be started.");
  handle_ = md;
}

Sha256::~Sha256() { gcry_md_close(Md(handle_)); }

void Sha256::Update(std::span<const std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) gcry_md_write(Md(handle_), bytes.data(), bytes.size());
}

void Sha256::Update(std::string_view bytes) noexcept {
  if (!bytes.empty()) gcry_md_write(Md(handle_), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::Final() noexcept {
  Digest digest{};
  std::memcpy(digest.data(), gcry_md_read(Md(handle_), GCRY_MD_SHA256), digest.size());
  return digest;
}

std::string Sha256::FinalHex() { return LowerHex(Final()); }

Sha256::Digest Sha256::Of(std::string_view bytes) {
  Sha256 hasher;
  hasher.Update(bytes);
  return hasher.Final();
}

}  // namespace quorvel
