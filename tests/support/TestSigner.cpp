#include "TestSigner.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>
#include <stdexcept>

#include "TestKeys.h"
#include "core/Base64.h"
#include "core/Sha256.h"
#include "os/Handle.h"

namespace quorvel::test {

const std::string_view kTestPublicKeyPem = kTestPublicKeyPemText;
const std::string_view kTestPrivateKeyPem = kTestPrivateKeyPemText;

namespace {

constexpr std::size_t kFieldBytes = 32;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test signer: ") + what);
}

std::string PemToDer(std::string_view pem) {
  DWORD size = 0;
  Check(::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                               nullptr, nullptr),
        "PEM");
  std::string der(size, '\0');
  Check(::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                               reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr),
        "PEM");
  der.resize(size);
  return der;
}

// The BCRYPT_ECCPRIVATE_BLOB of the SEC1 key: crypt32 has no SEC1 decoder under Wine, and the
// layout of one P-256 key is fixed: version 1, the 32-byte private value, the curve, the point.
std::string PrivateBlob() {
  const std::string der = PemToDer(kTestPrivateKeyPem);
  Check(der.compare(2, 5, "\x02\x01\x01\x04\x20", 5) == 0, "SEC1 private value");
  const std::string d = der.substr(7, kFieldBytes);
  const std::size_t point = der.find(std::string("\x03\x42\x00\x04", 4));
  Check(point != std::string::npos && der.size() >= point + 4 + 2 * kFieldBytes, "SEC1 public point");
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kFieldBytes};
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  return blob + der.substr(point + 4, 2 * kFieldBytes) + d;
}

// An INTEGER of DER for one unsigned big-endian field.
std::string DerInteger(std::string_view field) {
  while (field.size() > 1 && field[0] == 0) field.remove_prefix(1);
  std::string contents(field);
  if (static_cast<std::uint8_t>(contents[0]) & 0x80) contents.insert(contents.begin(), '\0');
  return std::string{'\x02', static_cast<char>(contents.size())} + contents;
}

}  // namespace

std::string SignRaw(std::string_view payload) {
  os::UniqueBCryptAlgorithm algorithm;
  Check(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) == 0, "provider");
  std::string blob = PrivateBlob();
  os::UniqueBCryptKey key;
  Check(::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.put(),
                              reinterpret_cast<UCHAR*>(blob.data()), static_cast<ULONG>(blob.size()), 0) == 0,
        "key import");
  Sha256::Digest digest = Sha256::Of(payload);
  // Wine's size query answers 32, Windows' 64: the buffer is sized for the signature itself.
  std::string signature(2 * kFieldBytes, '\0');
  ULONG written = 0;
  Check(::BCryptSignHash(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                         reinterpret_cast<UCHAR*>(signature.data()), static_cast<ULONG>(signature.size()), &written,
                         0) == 0 &&
            written == signature.size(),
        "sign");
  return signature;
}

std::string DerSignature(std::string_view raw) {
  Check(raw.size() == 2 * kFieldBytes, "raw signature size");
  const std::string contents = DerInteger(raw.substr(0, kFieldBytes)) + DerInteger(raw.substr(kFieldBytes));
  return std::string{'\x30', static_cast<char>(contents.size())} + contents;
}

std::string Base64(std::string_view bytes, std::size_t line_length, bool padding) {
  std::string text = base64::Encode(bytes);
  if (!padding) {
    while (!text.empty() && text.back() == '=') text.pop_back();
  }
  if (line_length == 0) return text;
  std::string broken;
  for (std::size_t i = 0; i < text.size(); i += line_length) broken += text.substr(i, line_length) + "\n";
  return broken;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string SignedDocument::Text() const {
  std::vector<std::string> members;
  if (!algorithm.empty()) members.push_back("\"algorithm\":" + algorithm);
  if (!payload.empty()) members.push_back("\"payload\":" + payload);
  if (!signature.empty()) members.push_back("\"signature\":" + signature);
  if (!extra.empty()) members.push_back(extra);
  const std::string separator = indent.empty() ? "," : ",\n" + indent;
  std::string text = indent.empty() ? "{" : "{\n" + indent;
  for (std::size_t i = 0; i < members.size(); ++i) text += (i ? separator : "") + members[i];
  return text + (indent.empty() ? "}" : "\n}\n");
}

SignedDocument Sign(std::string_view payload) {
  SignedDocument document;
  document.algorithm = JsonString("ECDSA-P256-SHA256");
  document.payload = JsonString(Base64(payload));
  document.signature = JsonString(Base64(DerSignature(SignRaw(payload))));
  return document;
}

std::string ReleasePayload(const ReleaseFields& fields) {
  std::string text = "{\"package\":{\"sha256\":" + JsonString(fields.sha256) +
                     ",\"url\":" + JsonString("/downloads/client/releases/" + fields.sha256 + ".zip") +
                     ",\"bytes\":" + std::to_string(fields.bytes) + "},\"version\":" + JsonString(fields.version) +
                     ",\"executable\":\"OstmereField.exe\"";
  if (fields.arguments) text += ",\"arguments\":" + JsonString(*fields.arguments);
  if (fields.files) {
    text += ",\"files\":[";
    for (std::size_t i = 0; i < fields.files->size(); ++i) {
      const FileRow& row = (*fields.files)[i];
      text += (i ? ",[" : "[") + JsonString(row.name) + "," + JsonString(row.sha256) + "," + std::to_string(row.bytes) +
              "]";
    }
    text += "]";
  }
  return text + "}";
}

std::string SignedRelease(const ReleaseFields& fields) {
  return Sign(ReleasePayload(fields)).Text();
}

}  // namespace quorvel::test
