#pragma once
// ECDSA verification on the NIST P-256 curve with SHA-256, through BCrypt, with the public key taken
// from a PEM "PUBLIC KEY" block (a SubjectPublicKeyInfo). Owns its BCrypt provider and key.
// Importing throws Failure(InvalidArgument) when the key resource or a single PEM public-key block is
// missing, Failure(CryptoError) when the key data cannot be imported.
#include <string_view>

#include "core/EcdsaDer.h"
#include "os/Handle.h"

namespace quorvel::os {

class EcdsaVerifier {
 public:
  static EcdsaVerifier FromPem(std::string_view pem);
  // The PEM text of the RCDATA resource `name` of the running program, read anew at every call.
  static EcdsaVerifier FromResource(const wchar_t* name);

  // True when `signature` (r then s) signs the SHA-256 of `message`; every refusal of BCrypt reads as
  // false. Only the hashing can throw.
  bool Verify(std::string_view message, const der::RawSignature& signature) const;

 private:
  EcdsaVerifier() = default;

  UniqueBCryptAlgorithm algorithm_;
  UniqueBCryptKey key_;  // declared after its provider, so it is destroyed first
};

}  // namespace quorvel::os
