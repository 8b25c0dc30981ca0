#include "os/Ecdsa.h"

#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Failure.h"
#include "core/Sha256.h"
#include "os/Error.h"

namespace quorvel::os {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";
// The DER of the named curve P-256 (1.2.840.10045.3.1.7), the parameters of an EC public key.
constexpr unsigned char kCurveP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::size_t kCoordinateBytes = 32;
constexpr wchar_t kCannotImport[] = L"The release-signing key cannot be imported.";

[[noreturn]] void CannotImport() {
  Fail(Kind::CryptoError, kCannotImport);
}

// The one PEM public-key block of the text, header and footer lines included.
std::string_view PemBlock(std::string_view pem) {
  const std::size_t begin = pem.find(kPemBegin);
  const std::size_t end = begin == std::string_view::npos ? begin : pem.find(kPemEnd, begin);
  if (end == std::string_view::npos) Fail(Kind::InvalidArgument, L"The release-signing key holds no PEM public key.");
  if (pem.find(kPemBegin, end) != std::string_view::npos)
    Fail(Kind::InvalidArgument, L"The release-signing key holds more than one PEM public key.");
  return pem.substr(begin, end + kPemEnd.size() - begin);
}

std::vector<BYTE> PemToDer(std::string_view block) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
    CannotImport();
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
    CannotImport();
  der.resize(size);
  return der;
}

// The uncompressed point 04 || X || Y of a P-256 SubjectPublicKeyInfo.
std::vector<BYTE> P256Point(const std::vector<BYTE>& der) {
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    CannotImport();
  const UniqueLocal owner(info);
  const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info->Algorithm;
  const CRYPT_BIT_BLOB& key = info->PublicKey;
  const bool p256 = algorithm.pszObjId && std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
                    algorithm.Parameters.cbData == sizeof kCurveP256 &&
                    std::memcmp(algorithm.Parameters.pbData, kCurveP256, sizeof kCurveP256) == 0;
  if (!p256 || key.cUnusedBits != 0 || key.cbData != 1 + 2 * kCoordinateBytes || key.pbData[0] != 0x04) CannotImport();
  return std::vector<BYTE>(key.pbData, key.pbData + key.cbData);
}

}  // namespace

EcdsaVerifier EcdsaVerifier::FromPem(std::string_view pem) {
  const std::vector<BYTE> point = P256Point(PemToDer(PemBlock(pem)));

  std::vector<BYTE> blob(sizeof(BCRYPT_ECCKEY_BLOB));
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinateBytes};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), point.begin() + 1, point.end());

  EcdsaVerifier verifier;
  CheckStatus(::BCryptOpenAlgorithmProvider(verifier.algorithm_.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0),
              kCannotImport);
  CheckStatus(::BCryptImportKeyPair(verifier.algorithm_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, verifier.key_.put(),
                                    blob.data(), static_cast<ULONG>(blob.size()), 0),
              kCannotImport);
  return verifier;
}

EcdsaVerifier EcdsaVerifier::FromResource(const wchar_t* name) {
  HRSRC found = ::FindResourceW(nullptr, name, RT_RCDATA);
  HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) Fail(Kind::InvalidArgument, L"The release-signing key is missing from this program.");
  return FromPem(std::string_view(static_cast<const char*>(data), ::SizeofResource(nullptr, found)));
}

bool EcdsaVerifier::Verify(std::string_view message, const der::RawSignature& signature) const {
  Sha256::Digest digest = Sha256::Of(message);
  der::RawSignature copy = signature;  // BCrypt takes the buffers as writable
  return ::BCryptVerifySignature(key_.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), copy.data(),
                                 static_cast<ULONG>(copy.size()), 0) == 0;
}

}  // namespace quorvel::os
