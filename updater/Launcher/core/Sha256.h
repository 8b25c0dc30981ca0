#pragma once
// The project's one SHA-256: a streaming hasher over libgcrypt (hardware SHA where the CPU has it).
// Owns its libgcrypt context; throws std::bad_alloc or Failure(Kind::None) if libgcrypt refuses.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes) noexcept;
  void Update(std::string_view bytes) noexcept;
  Digest Final() noexcept;  // the hasher is spent afterwards
  std::string FinalHex();   // 64 lower-case hex digits

  static Digest Of(std::string_view bytes);

 private:
  void* handle_ = nullptr;  // gcry_md_hd_t, kept out of the header
};

}  // namespace quorvel
