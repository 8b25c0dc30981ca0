#pragma once
// Signed release metadata for tests, made inside the test process with the test key pair of
// tests/keys: the payload is signed through BCrypt (ECDSA P-256, SHA-256) and the document is written
// as the JSON texts of its members, so that a test can break any part of it before taking Text().
// Tests only; every failure of BCrypt or crypt32 throws std::runtime_error.
//
//   test::SignedDocument doc = test::Sign(test::ReleasePayload({.version = "1.2.0.0"}));
//   doc.extra = "\"note\": true";                                  // an extra envelope key
//   doc.payload = test::JsonString(test::Base64(bytes, 64));       // Base64 over several lines
//   Release::Parse(doc.Text());
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

// The test key pair: the public key that test programs embed as the resource "UpdateKey", and its
// private half (SEC1 "EC PRIVATE KEY", as `openssl ec` writes it).
extern const std::string_view kTestPublicKeyPem;
extern const std::string_view kTestPrivateKeyPem;

// The signature of `payload` as 64 bytes, r then s; a fresh random nonce at every call.
std::string SignRaw(std::string_view payload);
// The DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, INTEGER s) of a 64-byte r-then-s signature.
std::string DerSignature(std::string_view raw);
// Base64 of `bytes`; a `line_length` above 0 puts "\n" after every that many characters; without
// `padding` the trailing '=' are dropped.
std::string Base64(std::string_view bytes, std::size_t line_length = 0, bool padding = true);
// `text` as a JSON string, quotes included; '"', '\' and control characters are escaped.
std::string JsonString(std::string_view text);

// An envelope as the JSON texts of its members, each written verbatim ("null", "42", "[]", a quoted
// string); a member left empty is left out of the document.
struct SignedDocument {
  std::string algorithm;  // JsonString("ECDSA-P256-SHA256")
  std::string payload;    // JsonString(Base64(payload bytes))
  std::string signature;  // JsonString(Base64(DerSignature(SignRaw(payload bytes))))
  std::string extra;      // further members after these, verbatim, e.g. "\"note\": 1"
  std::string indent;     // empty: one compact line; otherwise one member a line, after this indent

  std::string Text() const;
};

// A correctly signed document over exactly the bytes `payload`.
SignedDocument Sign(std::string_view payload);

struct FileRow {
  std::string name;    // '/' separators, UTF-8
  std::string sha256;  // 64 lower-case hex digits
  std::int64_t bytes = 0;
};

// The fields of a payload that passes every rule as given; "url" is made from `sha256`.
struct ReleaseFields {
  std::string version = "1.0.0.0";
  std::string sha256 = std::string(64, 'a');
  std::int64_t bytes = 1;
  std::optional<std::string> arguments;       // nullopt: the key is left out
  std::optional<std::vector<FileRow>> files;  // nullopt: a release without a file list
};

// The payload's compact JSON text.
std::string ReleasePayload(const ReleaseFields& fields);
// Sign(ReleasePayload(fields)).Text(): a valid signed document.
std::string SignedRelease(const ReleaseFields& fields);

}  // namespace quorvel::test
