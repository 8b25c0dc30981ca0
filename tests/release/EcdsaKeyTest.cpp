#include <gtest/gtest.h>

#include "FailureOf.h"
#include "Messages.h"
#include "TestSigner.h"
#include "os/Ecdsa.h"

namespace quorvel {
namespace {

// Public keys of throwaway key pairs that are not P-256 keys in the uncompressed form.
constexpr char kP384Key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEUOnf6o8yA5aWfpdrZ2CCC16LmvXyp3K7\n"
    "nXbFpCSVxJgzezEnVwmJG0g3I16OB4UDE6NzUwnjFVp4TCuaePc7ZxvwCvmVhpv5\n"
    "G4KVyAxFCZ0vlIewYr2YdWHN/yNzp0kM\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kSecp256k1Key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAEXIPDNfj/Q1TL5LMjjkh6KxLEH0anHZp3\n"
    "KYL5IHotkAWdg0eAW3HDKrQsLkV6RRts3LNmv8RF2X5n/fcZt6xV1A==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kRsaKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC9t7Tgozvmx/hGDfbj3SQ+1NZM\n"
    "o5IhMmatTNsgNWU/ADQ7WqkN6BLTZ6XPAEIT5upDU6wi02hYlquz5Lnr1NexdBmf\n"
    "TKgc6bZOCYcRK3avg8cshH2CkHRzZrs54x8ibyO2gweOkaxaxw+QNpApua3rA7Hg\n"
    "vnwRx5rZONn662A3YwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
// The test key's own point, compressed.
constexpr char kCompressedTestKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACJOUUie68yb7kykGucksf+05iw/A+\n"
    "o+9KEqAno3GPuM4=\n"
    "-----END PUBLIC KEY-----\n";

der::RawSignature RawOf(const std::string& bytes) {
  der::RawSignature raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return raw;
}

TEST(EcdsaKey, ImportsOnePemPublicKeyOfTheCurveP256) {
  const std::string pem(test::kTestPublicKeyPem);
  std::string crlf;
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* what;
    std::string pem;
  } const kCases[] = {
      {"as stored", pem},
      {"lines ended by CR LF", crlf},
      {"after other text and another kind of block",
       "comment\n-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" + pem},
  };
  const std::string message = "release metadata";
  const der::RawSignature signature = RawOf(test::SignRaw(message));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const os::EcdsaVerifier verifier = os::EcdsaVerifier::FromPem(c.pem);
    EXPECT_TRUE(verifier.Verify(message, signature));
    EXPECT_FALSE(verifier.Verify(message + ".", signature));
    der::RawSignature flipped = signature;
    flipped[40] ^= 1;
    EXPECT_FALSE(verifier.Verify(message, flipped));
  }
}

TEST(EcdsaKey, RefusesTextsWithoutExactlyOneUsableKey) {
  const std::string pem(test::kTestPublicKeyPem);
  struct Case {
    const char* what;
    std::string pem;
    Kind kind;
    const wchar_t* message;
  } const kCases[] = {
      {"empty", "", Kind::InvalidArgument, test::kNoPemKey},
      {"the key's Base64 alone", pem.substr(27, 125), Kind::InvalidArgument, test::kNoPemKey},
      {"no footer", pem.substr(0, pem.find("-----END")), Kind::InvalidArgument, test::kNoPemKey},
      {"a private key", std::string(test::kTestPrivateKeyPem), Kind::InvalidArgument, test::kNoPemKey},
      {"two public keys", pem + pem, Kind::InvalidArgument, test::kTwoPemKeys},
      {"a body that is no key", "-----BEGIN PUBLIC KEY-----\nVGhpcyBpcyBub3QgYSBrZXku\n-----END PUBLIC KEY-----\n",
       Kind::CryptoError, test::kKeyUnusable},
      {"a body that is no Base64", "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n", Kind::CryptoError,
       test::kKeyUnusable},
      {"a P-384 key", kP384Key, Kind::CryptoError, test::kKeyUnusable},
      {"a secp256k1 key", kSecp256k1Key, Kind::CryptoError, test::kKeyUnusable},
      {"an RSA key", kRsaKey, Kind::CryptoError, test::kKeyUnusable},
      {"a compressed point", kCompressedTestKey, Kind::CryptoError, test::kKeyUnusable},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ExpectFailure([&] { os::EcdsaVerifier::FromPem(c.pem); }, c.kind, c.message);
  }
}

TEST(EcdsaKey, FindsTheKeyResourceOfTheRunningProgram) {
  const std::string message = "payload";
  const os::EcdsaVerifier verifier = os::EcdsaVerifier::FromResource(L"UpdateKey");
  EXPECT_TRUE(verifier.Verify(message, RawOf(test::SignRaw(message))));
  test::ExpectFailure([] { os::EcdsaVerifier::FromResource(L"OtherKey"); }, Kind::InvalidArgument, test::kKeyMissing);
}

}  // namespace
}  // namespace quorvel
