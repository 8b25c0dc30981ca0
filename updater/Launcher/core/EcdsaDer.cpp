#include "core/EcdsaDer.h"

#include <algorithm>

#include "core/Failure.h"

namespace quorvel::der {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;

[[noreturn]] void Corrupted() {
  Fail(Kind::CryptoError, L"ASN1 corrupted data.");
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) noexcept : bytes_(bytes) {}
  bool empty() const noexcept { return bytes_.empty(); }

  // The contents of the next element, which must carry `tag`; lengths must be definite and minimal.
  std::string_view Element(std::uint8_t tag) {
    if (Byte() != tag) Corrupted();
    std::size_t length = Byte();
    if (length >= 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > sizeof(std::uint32_t)) Corrupted();
      length = 0;
      for (std::size_t i = 0; i < count; ++i) {
        length = (length << 8) | Byte();
        if (length == 0) Corrupted();  // a leading zero byte of the length is not minimal
      }
      if (length < 0x80) Corrupted();  // the short form was required
    }
    if (length > bytes_.size()) Corrupted();
    const std::string_view contents = bytes_.substr(0, length);
    bytes_.remove_prefix(length);
    return contents;
  }

 private:
  std::uint8_t Byte() {
    if (bytes_.empty()) Corrupted();
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }

  std::string_view bytes_;
};

// An INTEGER's contents in their shortest two's-complement form. r and s are positive, so a
// negative value (top bit set without a sign byte) is no ECDSA-Sig-Value: refusing it keeps every
// signature to one encoding.
std::string_view Integer(Reader& reader) {
  const std::string_view contents = reader.Element(kInteger);
  if (contents.empty()) Corrupted();
  const auto first = static_cast<std::uint8_t>(contents[0]);
  if (first >= 0x80) Corrupted();
  if (contents.size() > 1 && first == 0x00 && static_cast<std::uint8_t>(contents[1]) < 0x80) Corrupted();
  return contents;
}

// Right-aligns the value in its 32 bytes; one leading zero byte (the sign of a value whose top bit is
// set) is dropped.
void Place(std::string_view value, std::uint8_t* field) {
  if (value.size() == kFieldBytes + 1 && value[0] == 0) value.remove_prefix(1);
  if (value.size() > kFieldBytes) Fail(Kind::CryptoError, L"Error occurred during a cryptographic operation.");
  std::copy(value.begin(), value.end(), field + (kFieldBytes - value.size()));
}

}  // namespace

RawSignature ReadEcdsaSignature(std::string_view der) {
  Reader outer(der);
  Reader sequence(outer.Element(kSequence));
  if (!outer.empty()) Corrupted();
  const std::string_view r = Integer(sequence);
  const std::string_view s = Integer(sequence);
  if (!sequence.empty()) Corrupted();
  RawSignature raw{};
  Place(r, raw.data());
  Place(s, raw.data() + kFieldBytes);
  return raw;
}

}  // namespace quorvel::der
