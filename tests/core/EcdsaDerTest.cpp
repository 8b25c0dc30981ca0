#include "core/EcdsaDer.h"

#include <gtest/gtest.h>

#include <string>

#include "FailureOf.h"
#include "core/Text.h"

namespace quorvel {
namespace {

constexpr wchar_t kCorrupted[] = L"ASN1 corrupted data.";
constexpr wchar_t kTooLong[] = L"Error occurred during a cryptographic operation.";

std::string Fill(std::size_t count, char byte) {
  return std::string(count, byte);
}

// One element with its length in the shortest form.
std::string Tlv(char tag, const std::string& contents) {
  std::string out(1, tag);
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out += {'\x81', static_cast<char>(n)};
  } else {
    out += {'\x82', static_cast<char>(n >> 8), static_cast<char>(n)};
  }
  return out + contents;
}
std::string Int(const std::string& value) {
  return Tlv('\x02', value);
}
std::string Seq(const std::string& contents) {
  return Tlv('\x30', contents);
}

TEST(EcdsaDer, ReadsRAndSIntoTwoRightAlignedFields) {
  const std::string r = Fill(32, '\x11'), s = Fill(32, '\x22');
  const std::string high = "\x80" + Fill(31, '\x01');
  struct Case {
    const char* what;
    std::string der;
    std::string raw;
  } const kCases[] = {
      {"32 bytes each", Seq(Int(r) + Int(s)), r + s},
      {"sign byte before a set top bit", Seq(Int('\0' + high) + Int('\0' + high)), high + high},
      {"31 bytes", Seq(Int(Fill(31, '\x33')) + Int(s)), '\0' + Fill(31, '\x33') + s},
      {"one byte", Seq(Int("\x01") + Int("\x7F")), Fill(31, '\0') + "\x01" + Fill(31, '\0') + "\x7F"},
      {"zero", Seq(Int(std::string(1, '\0')) + Int(s)), Fill(32, '\0') + s},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const der::RawSignature raw = der::ReadEcdsaSignature(c.der);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), c.raw);
  }
}

TEST(EcdsaDer, RefusesAnythingButOneStrictSequenceOfTwoIntegers) {
  const std::string r = Fill(32, '\x11'), s = Fill(32, '\x22');
  const std::string good = Seq(Int(r) + Int(s));
  struct Case {
    const char* what;
    std::string der;
    const wchar_t* message;
  } const kCases[] = {
      {"empty", "", kCorrupted},
      {"tag only", "\x30", kCorrupted},
      {"raw r then s", r + s, kCorrupted},
      {"set instead of sequence", Tlv('\x31', Int(r) + Int(s)), kCorrupted},
      {"byte after the sequence", good + '\0', kCorrupted},
      {"sequence longer than the input", good.substr(0, good.size() - 1), kCorrupted},
      {"indefinite length", "\x30\x80" + Int(r) + Int(s) + std::string(2, '\0'), kCorrupted},
      {"long form for a short length", "\x30\x81\x44" + Int(r) + Int(s), kCorrupted},
      {"length with a leading zero byte", std::string("\x30\x82\x00\x44", 4) + Int(r) + Int(s), kCorrupted},
      {"one integer", Seq(Int(r)), kCorrupted},
      {"three integers", Seq(Int(r) + Int(s) + Int("\x01")), kCorrupted},
      {"byte after s inside", Seq(Int(r) + Int(s) + '\0'), kCorrupted},
      {"bit string instead of integer", Seq(Tlv('\x03', r) + Int(s)), kCorrupted},
      {"empty integer", Seq(Int("") + Int(s)), kCorrupted},
      {"redundant zero byte", Seq(Int('\0' + Fill(32, '\x7F')) + Int(s)), kCorrupted},
      {"redundant sign byte of a negative", Seq(Int("\xFF\x80" + Fill(30, '\0')) + Int(s)), kCorrupted},
      {"negative r", Seq(Int("\x80" + Fill(31, '\x01')) + Int(s)), kCorrupted},
      {"negative s", Seq(Int(r) + Int("\xFF")), kCorrupted},
      {"integer longer than the sequence", "\x30\x44\x02\x45" + r + Int(s), kCorrupted},
      {"33 bytes without a leading zero", Seq(Int('\x01' + r) + Int(s)), kTooLong},
      {"s of 34 bytes", Seq(Int(r) + Int("\x01" + Fill(33, '\x22'))), kTooLong},
      {"r of 130 bytes, long-form lengths", Seq(Int('\x01' + Fill(129, '\x11')) + Int(s)), kTooLong},
      {"too long and a byte after", Seq(Int('\x01' + r) + Int(s)) + '\0', kCorrupted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ExpectFailure([&] { der::ReadEcdsaSignature(c.der); }, Kind::CryptoError, c.message);
  }
}

}  // namespace
}  // namespace quorvel
