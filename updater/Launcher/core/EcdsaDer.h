#pragma once
// The strict DER reading of an ECDSA P-256 signature (an ECDSA-Sig-Value: a SEQUENCE of the INTEGERs
// r and s, with nothing after it) into the 64-byte form r then s that verification takes.
// Throws Failure(CryptoError): "ASN1 corrupted data." for anything that is not exactly one strict-DER
// value of that shape; "Error occurred during a cryptographic operation." for r or s longer than 32
// bytes beyond one leading zero byte.
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::der {

inline constexpr std::size_t kFieldBytes = 32;
using RawSignature = std::array<std::uint8_t, 2 * kFieldBytes>;

RawSignature ReadEcdsaSignature(std::string_view der);

}  // namespace quorvel::der
