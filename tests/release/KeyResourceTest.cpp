// Built twice: into a program without the key resource and into one whose key cannot be imported.
// Either way every parse that gets as far as the key fails there, after the envelope's first tests
// and before the signature is read.
#include <gtest/gtest.h>

#include "FailureOf.h"
#include "Messages.h"
#include "PayloadEdits.h"
#include "TestSigner.h"
#include "core/Release.h"

namespace quorvel {
namespace {

#ifdef QUORVEL_TEST_KEY_MISSING
#define KEY_SUITE ReleaseWithoutKey
constexpr Kind kKeyKind = Kind::InvalidArgument;
constexpr const wchar_t* kKeyMessage = test::kKeyMissing;
#else
#define KEY_SUITE ReleaseWithUnusableKey
constexpr Kind kKeyKind = Kind::CryptoError;
constexpr const wchar_t* kKeyMessage = test::kKeyUnusable;
#endif

TEST(KEY_SUITE, FailsEveryParseAtTheKey) {
  const std::string valid = test::ValidPayload();
  std::string too_large = valid;
  too_large.resize(16385, ' ');
  struct Case {
    const char* what;
    const std::string& payload;
    std::string test::SignedDocument::*member;  // null: the document as signed
    std::string value;
    Kind kind;
    const wchar_t* message;
  } const kCases[] = {
      {"a correctly signed document", valid, nullptr, "", kKeyKind, kKeyMessage},
      {"no signature", valid, &test::SignedDocument::signature, "", kKeyKind, kKeyMessage},
      {"signature not Base64", valid, &test::SignedDocument::signature, "\"?\"", kKeyKind, kKeyMessage},
      {"unknown algorithm", valid, &test::SignedDocument::algorithm, "\"ECDSA-P384-SHA384\"", Kind::InvalidData,
       test::kUnknownAlgorithm},
      {"payload too large", too_large, nullptr, "", Kind::InvalidData, test::kPayloadTooLarge},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::SignedDocument document = test::Sign(c.payload);
    if (c.member) document.*c.member = c.value;
    test::ExpectFailure([&] { Release::Parse(document.Text()); }, c.kind, c.message);
  }
}

}  // namespace
}  // namespace quorvel
