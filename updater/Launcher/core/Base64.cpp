#include "core/Base64.h"

#include <cstdint>

#include "core/Failure.h"

namespace quorvel::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void Refuse() {
  Fail(Kind::FormatError,
       L"The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
       L"characters, or an illegal character among the padding characters.");
}

int ValueOf(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSkipped(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string Decode(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (!IsSkipped(c)) symbols.push_back(c);
  }
  if (symbols.size() % 4 != 0) Refuse();
  std::size_t padding = 0;
  while (padding < symbols.size() && symbols[symbols.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) Refuse();

  std::string bytes;
  bytes.reserve(symbols.size() / 4 * 3);
  const std::size_t data = symbols.size() - padding;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const int value = ValueOf(symbols[i]);
    if (value < 0) Refuse();  // '=' before the end lands here too
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8));
      bytes.push_back(static_cast<char>(group));
      group = 0;
    }
  }
  if (padding == 2) {
    bytes.push_back(static_cast<char>(group >> 4));
  } else if (padding == 1) {
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>(group >> 2));
  }
  return bytes;
}

std::string Encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return text;
}

}  // namespace quorvel::base64
