#include <gtest/gtest.h>

#include "FailureOf.h"
#include "Messages.h"
#include "PayloadEdits.h"
#include "TestSigner.h"
#include "TestSupport.h"
#include "core/Release.h"

namespace quorvel {
namespace {

using test::SignedDocument;

// A DER signature whose r is 33 bytes long without being a sign byte and a 32-byte value.
std::string DerWithLongR(const std::string& raw) {
  const std::string s_value = raw.substr(32);
  const std::string r = "\x02\x21\x01" + raw.substr(0, 32);
  const std::string s = (s_value[0] & 0x80) ? "\x02\x21" + std::string(1, '\0') + s_value : "\x02\x20" + s_value;
  return "\x30" + std::string(1, static_cast<char>(r.size() + s.size())) + r + s;
}

std::string Quoted(const std::string& bytes, std::size_t line_length = 0) {
  return test::JsonString(test::Base64(bytes, line_length));
}

TEST(ReleaseParse, ReturnsTheVerifiedFieldsOfASignedDocument) {
  const std::string document = test::Sign(test::ValidPayload()).Text();
  const Release release = Release::Parse(document);
  EXPECT_EQ(release.Raw, document);
  EXPECT_EQ(release.Version, L"1.2.3.4");
  EXPECT_EQ(release.Sha256, Utf8ToWide(test::kPackageHash));
  EXPECT_EQ(release.Url, L"/downloads/client/releases/" + Utf8ToWide(test::kPackageHash) + L".zip");
  EXPECT_EQ(release.Bytes, 1234);
  EXPECT_EQ(release.Arguments, L"-game kob.win");
  ASSERT_TRUE(release.Files);
  ASSERT_EQ(release.Files->size(), 2u);
  EXPECT_EQ(release.Files->Items()[0].first, L"OstmereField.exe");
  EXPECT_EQ(release.Files->Items()[0].second, (FileEntry{Utf8ToWide(test::kGameHash), 10}));
  EXPECT_EQ(release.Files->Items()[1].first, L"data/kob.win");
  EXPECT_EQ(release.Files->Items()[1].second, (FileEntry{Utf8ToWide(test::kDataHash), 0}));
  ASSERT_NE(release.Files->Find(L"DATA/Kob.WIN"), nullptr);
  EXPECT_EQ(release.Files->Find(L"DATA/Kob.WIN")->Bytes, 0);
  EXPECT_EQ(release.Files->Find(L"data\\kob.win"), nullptr);
}

// Other tests build their releases through the signer's field form.
TEST(ReleaseParse, ReadsTheReleasesTheTestSignerWrites) {
  test::ReleaseFields fields;
  fields.version = "3.0.1.2";
  fields.sha256 = std::string(64, 'b');
  fields.bytes = 99;
  fields.arguments = "-game kob.win";
  fields.files = {{{"OstmereField.exe", std::string(64, 'c'), 5}, {"data/\xC3\xA4.win", std::string(64, 'd'), 6}}};
  const Release release = Release::Parse(test::SignedRelease(fields));
  EXPECT_EQ(release.Version, L"3.0.1.2");
  EXPECT_EQ(release.Sha256, std::wstring(64, L'b'));
  EXPECT_EQ(release.Bytes, 99);
  EXPECT_EQ(release.Arguments, L"-game kob.win");
  ASSERT_TRUE(release.Files);
  EXPECT_EQ(release.Files->Items().back().first, L"data/\u00E4.win");
  EXPECT_EQ(release.Files->Items().back().second, (FileEntry{std::wstring(64, L'd'), 6}));
  EXPECT_FALSE(Release::Parse(test::SignedRelease({})).Files);
}

// Changes to the envelope of a correctly signed document: members set to other JSON texts (an empty
// text leaves the member out), and text put around the whole.
class EnvelopeEdit {
 public:
  using Members = std::vector<std::pair<std::string SignedDocument::*, std::string>>;

  EnvelopeEdit(Members members = {}, std::string before = {}, std::string after = {})
      : members_(std::move(members)), before_(std::move(before)), after_(std::move(after)) {}

  std::string Apply(SignedDocument document) const {
    for (const auto& [member, value] : members_) document.*member = value;
    return before_ + document.Text() + after_;
  }

 private:
  Members members_;
  std::string before_, after_;
};

constexpr auto kAlgorithm = &SignedDocument::algorithm;
constexpr auto kPayload = &SignedDocument::payload;
constexpr auto kSignature = &SignedDocument::signature;
constexpr auto kExtra = &SignedDocument::extra;

// Its length leaves one byte over three, so that its Base64 ends in "==".
std::string EnvelopePayload() {
  std::string payload = test::ValidPayload();
  while (payload.size() % 3 != 1) payload += ' ';
  return payload;
}

TEST(ReleaseParse, AcceptsAnyEnvelopeLayoutAroundTheSignedPayload) {
  const std::string p = EnvelopePayload();
  const std::string good_signature = Quoted(test::DerSignature(test::SignRaw(p)));
  const std::string algorithm = "\"algorithm\":\"ECDSA-P256-SHA256\"";
  struct Case {
    const char* what;
    EnvelopeEdit edit;
  } const kCases[] = {
      {"as signed", {}},
      {"an extra key", {{{kExtra, "\"note\":{\"kept\":[1,2]}"}}}},
      {"indented, one member a line", {{{&SignedDocument::indent, "    "}}}},
      {"white space around the root", {{}, "\r\n\t ", "\n"}},
      {"Base64 over several lines",
       {{{kPayload, Quoted(p, 64)},
         {kSignature, test::JsonString(test::Base64(test::DerSignature(test::SignRaw(p)), 16) + "\r\n \t")}}}},
      {"algorithm last", {{{kAlgorithm, ""}, {kExtra, algorithm}}}},
      {"the last of two algorithm keys", {{{kAlgorithm, "\"none\""}, {kExtra, algorithm}}}},
      {"the last of two signature keys", {{{kSignature, "\"AAAA\""}, {kExtra, "\"signature\":" + good_signature}}}},
      {"escapes in the strings",
       {{{kAlgorithm, "\"ECDSA\\u002dP256\\u002DSHA256\""}, {kPayload, "\"\\n" + test::Base64(p) + "\""}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string document = c.edit.Apply(test::Sign(p));
    try {
      const Release release = Release::Parse(document);
      EXPECT_EQ(release.Raw, document);
      EXPECT_EQ(release.Version, L"1.2.3.4");
    } catch (const Failure& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
}

TEST(ReleaseParse, RefusesEnvelopesThatBreakARule) {
  const std::string p = EnvelopePayload();
  struct Case {
    const char* what;
    EnvelopeEdit edit;
    Kind kind;
    const wchar_t* message;  // null: the JSON reader's own description
  } const kCases[] = {
      {"byte-order mark", {{}, "\xEF\xBB\xBF"}, Kind::JsonError, nullptr},
      {"comment", {{}, "/* signed */"}, Kind::JsonError, nullptr},
      {"trailing comma", {{{kExtra, "\"note\":1,"}}}, Kind::JsonError, nullptr},
      {"text after the envelope", {{}, "", " {}"}, Kind::JsonError, nullptr},
      {"envelope in an array", {{}, "[", "]"}, Kind::WrongType, test::kObjectNotArray},
      {"no algorithm", {{{kAlgorithm, ""}}}, Kind::MissingKey, test::kMissingKey},
      {"algorithm in lower case",
       {{{kAlgorithm, "\"ecdsa-p256-sha256\""}}},
       Kind::InvalidData,
       test::kUnknownAlgorithm},
      {"algorithm null", {{{kAlgorithm, "null"}}}, Kind::InvalidData, test::kUnknownAlgorithm},
      {"algorithm with a blank",
       {{{kAlgorithm, "\"ECDSA-P256-SHA256 \""}}},
       Kind::InvalidData,
       test::kUnknownAlgorithm},
      {"algorithm a number", {{{kAlgorithm, "256"}}}, Kind::WrongType, test::kStringNotNumber},
      {"no payload", {{{kPayload, ""}}}, Kind::MissingKey, test::kMissingKey},
      {"payload null", {{{kPayload, "null"}}}, Kind::WrongType, test::kStringNotNull},
      {"payload not Base64", {{{kPayload, "\"!" + test::Base64(p) + "\""}}}, Kind::FormatError, test::kNotBase64},
      {"payload without its padding",
       {{{kPayload, test::JsonString(test::Base64(p, 0, false))}}},
       Kind::FormatError,
       test::kNotBase64},
      {"no signature", {{{kSignature, ""}}}, Kind::MissingKey, test::kMissingKey},
      {"signature null", {{{kSignature, "null"}}}, Kind::WrongType, test::kStringNotNull},
      {"signature not Base64", {{{kSignature, "\"MEQC*\""}}}, Kind::FormatError, test::kNotBase64},
      {"signature empty", {{{kSignature, "\"\""}}}, Kind::CryptoError, test::kAsn1Corrupted},
      {"signature as raw r then s",
       {{{kSignature, Quoted(test::SignRaw(p))}}},
       Kind::CryptoError,
       test::kAsn1Corrupted},
      {"a byte after the DER signature",
       {{{kSignature, Quoted(test::DerSignature(test::SignRaw(p)) + '\0')}}},
       Kind::CryptoError,
       test::kAsn1Corrupted},
      {"r longer than 32 bytes",
       {{{kSignature, Quoted(DerWithLongR(test::SignRaw(p)))}}},
       Kind::CryptoError,
       test::kCryptoFailed},
      {"r and s zero",
       {{{kSignature, Quoted(std::string("\x30\x06\x02\x01\x00\x02\x01\x00", 8))}}},
       Kind::InvalidData,
       test::kBadSignature},
      {"a signature over other bytes",
       {{{kSignature, Quoted(test::DerSignature(test::SignRaw(p + " ")))}}},
       Kind::InvalidData,
       test::kBadSignature},
      {"one blank added to the payload", {{{kPayload, Quoted(p + " ")}}}, Kind::InvalidData, test::kBadSignature},
      {"the payload's last byte changed",
       {{{kPayload, Quoted(p.substr(0, p.size() - 1) + "!")}}},
       Kind::InvalidData,
       test::kBadSignature},
      {"the last of two signature keys is bad",
       {{{kExtra, "\"signature\":\"MAYCAQECAQE=\""}}},
       Kind::InvalidData,
       test::kBadSignature},
      // The steps run in order: the algorithm before the payload, the payload before the signature,
      // the signature before anything in the payload is read.
      {"unknown algorithm and no payload",
       {{{kAlgorithm, "\"RSA\""}, {kPayload, ""}}},
       Kind::InvalidData,
       test::kUnknownAlgorithm},
      {"payload not Base64 and no signature",
       {{{kPayload, "\"@\""}, {kSignature, ""}}},
       Kind::FormatError,
       test::kNotBase64},
      {"malformed signature over a payload that is no JSON",
       {{{kPayload, Quoted("not json")}, {kSignature, Quoted("not der")}}},
       Kind::CryptoError,
       test::kAsn1Corrupted},
      {"bad signature over a payload with invalid fields",
       {{{kPayload, Quoted(test::Edited(p, {{"1.2.3.4", "1.2.3"}}))}}},
       Kind::InvalidData,
       test::kBadSignature},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string document = c.edit.Apply(test::Sign(p));
    test::ExpectFailure([&] { Release::Parse(document); }, c.kind, c.message);
  }
}

TEST(ReleaseParse, LimitsThePayloadTo16384BytesBeforeAnySignatureWork) {
  const auto sized = [](std::size_t size) {
    std::string payload = test::ValidPayload();
    payload.resize(size, ' ');  // white space after the value keeps it valid JSON
    return payload;
  };
  const std::string largest = sized(16384), too_large = sized(16385);

  const Release release = Release::Parse(test::Sign(largest).Text());
  EXPECT_EQ(release.Version, L"1.2.3.4");
  SignedDocument unsigned_largest = test::Sign(largest);
  unsigned_largest.signature = Quoted(test::DerSignature(test::SignRaw(too_large)));
  test::ExpectFailure([&] { Release::Parse(unsigned_largest.Text()); }, Kind::InvalidData, test::kBadSignature);

  struct Case {
    const char* what;
    std::string signature;  // the envelope member's JSON text; empty: no signature
  } const kCases[] = {
      {"correctly signed", test::Sign(too_large).signature},
      {"no signature", ""},
      {"signature not Base64", "\"#\""},
      {"signature as raw r then s", Quoted(test::SignRaw(too_large))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SignedDocument document = test::Sign(too_large);
    document.signature = c.signature;
    test::ExpectFailure([&] { Release::Parse(document.Text()); }, Kind::InvalidData, test::kPayloadTooLarge);
  }
}

TEST(ReleaseParse, AcceptsPayloadsWithinEveryRule) {
  struct Case {
    const char* what;
    test::Edits edits;
    void (*check)(const Release&);
  } const kCases[] = {
      {"largest package",
       {{"\"bytes\":1234", "\"bytes\":536870912"}},
       [](const Release& r) { EXPECT_EQ(r.Bytes, 536870912); }},
      {"smallest package", {{"\"bytes\":1234", "\"bytes\":1"}}, [](const Release& r) { EXPECT_EQ(r.Bytes, 1); }},
      {"largest version",
       {{"1.2.3.4", "2147483647.0.0.2147483647"}},
       [](const Release& r) { EXPECT_EQ(r.Version, L"2147483647.0.0.2147483647"); }},
      {"arguments null", {{"\"-game kob.win\"", "null"}}, [](const Release& r) { EXPECT_FALSE(r.Arguments); }},
      {"no arguments", {{",\"arguments\":\"-game kob.win\"", ""}}, [](const Release& r) { EXPECT_FALSE(r.Arguments); }},
      {"no file list", {{"," + test::ValidFileList(), ""}}, [](const Release& r) { EXPECT_FALSE(r.Files); }},
      {"extra keys in the payload and the package",
       {{"{\"package\":{\"sha256\"", "{\"channel\":\"beta\",\"package\":{\"extra\":[{},-1e999],\"sha256\""}},
       [](const Release& r) { EXPECT_EQ(r.Bytes, 1234); }},
      {"the later of two versions",
       {{"\"version\":\"1.2.3.4\"", "\"version\":\"x\",\"version\":\"2.0.0.0\""}},
       [](const Release& r) { EXPECT_EQ(r.Version, L"2.0.0.0"); }},
      {"escapes in the strings",
       {{"OstmereField.exe\",\"arguments", "Ostmere\\u0046ield.exe\",\"arguments"}},
       [](const Release& r) { EXPECT_EQ(r.Version, L"1.2.3.4"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      c.check(Release::Parse(test::Sign(test::Edited(test::ValidPayload(), c.edits)).Text()));
    } catch (const Failure& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
}

TEST(ReleaseParse, RefusesPayloadsThatBreakAFieldRule) {
  const std::string upper_hash = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    const char* what;
    test::Edits edits;
    Kind kind;
    const wchar_t* message;
  } const kCases[] = {
      {"three version groups", {{"1.2.3.4", "1.2.3"}}, Kind::InvalidData, test::kInvalidFields},
      {"five version groups", {{"1.2.3.4", "1.2.3.4.5"}}, Kind::InvalidData, test::kInvalidFields},
      {"leading zero", {{"1.2.3.4", "01.2.3.4"}}, Kind::InvalidData, test::kInvalidFields},
      {"sign", {{"1.2.3.4", "+1.2.3.4"}}, Kind::InvalidData, test::kInvalidFields},
      {"blank", {{"1.2.3.4", "1.2.3.4 "}}, Kind::InvalidData, test::kInvalidFields},
      {"line feed", {{"1.2.3.4", "1.2.3.4\\n"}}, Kind::InvalidData, test::kInvalidFields},
      {"group beyond 32 bits", {{"1.2.3.4", "2147483648.0.0.0"}}, Kind::InvalidData, test::kInvalidFields},
      {"version null", {{"\"1.2.3.4\"", "null"}}, Kind::WrongType, test::kStringNotNull},
      {"version a number", {{"\"1.2.3.4\"", "1.2"}}, Kind::WrongType, test::kStringNotNumber},
      {"no version", {{"\"version\":\"1.2.3.4\",", ""}}, Kind::MissingKey, test::kMissingKey},
      {"package hash in upper case", {{test::kPackageHash, upper_hash}}, Kind::InvalidData, test::kInvalidFields},
      {"package hash of 63 digits",
       {{test::kPackageHash, test::kPackageHash.substr(1)}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"package hash not hex",
       {{test::kPackageHash, "g" + test::kPackageHash.substr(1)}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"package hash null",
       {{"\"sha256\":\"" + test::kPackageHash + "\"", "\"sha256\":null"}},
       Kind::WrongType,
       test::kStringNotNull},
      {"no package hash", {{"\"sha256\":\"" + test::kPackageHash + "\",", ""}}, Kind::MissingKey, test::kMissingKey},
      {"url of another folder", {{"/releases/", "/release/"}}, Kind::InvalidData, test::kInvalidFields},
      {"url in other letter case", {{".zip", ".ZIP"}}, Kind::InvalidData, test::kInvalidFields},
      {"url absolute",
       {{"\"/downloads", "\"https://example.invalid/downloads"}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"url null",
       {{"\"url\":\"/downloads/client/releases/" + test::kPackageHash + ".zip\"", "\"url\":null"}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"no url",
       {{"\"url\":\"/downloads/client/releases/" + test::kPackageHash + ".zip\",", ""}},
       Kind::MissingKey,
       test::kMissingKey},
      {"package of 0 bytes", {{"\"bytes\":1234", "\"bytes\":0"}}, Kind::InvalidData, test::kInvalidFields},
      {"package over 512 MiB", {{"\"bytes\":1234", "\"bytes\":536870913"}}, Kind::InvalidData, test::kInvalidFields},
      {"package size negative", {{"\"bytes\":1234", "\"bytes\":-1"}}, Kind::InvalidData, test::kInvalidFields},
      {"package size 1.0", {{"\"bytes\":1234", "\"bytes\":1.0"}}, Kind::FormatError, test::kNotInteger},
      {"package size 1e3", {{"\"bytes\":1234", "\"bytes\":1e3"}}, Kind::FormatError, test::kNotInteger},
      {"package size beyond 64 bits",
       {{"\"bytes\":1234", "\"bytes\":9223372036854775808"}},
       Kind::FormatError,
       test::kNotInteger},
      {"package size beyond a double", {{"\"bytes\":1234", "\"bytes\":1e400"}}, Kind::FormatError, test::kNotInteger},
      {"package size a string", {{"\"bytes\":1234", "\"bytes\":\"1234\""}}, Kind::WrongType, test::kNumberNotString},
      {"package size null", {{"\"bytes\":1234", "\"bytes\":null"}}, Kind::WrongType, test::kNumberNotNull},
      {"no package size", {{",\"bytes\":1234", ""}}, Kind::MissingKey, test::kMissingKey},
      {"no package", {{"\"package\":{", "\"pkg\":{"}}, Kind::MissingKey, test::kMissingKey},
      {"package an array", {{"\"package\":{", "\"package\":[],\"p\":{"}}, Kind::WrongType, test::kObjectNotArray},
      {"payload an array",
       {{"{\"package\":", "[{\"package\":"}, {"]]}", "]]}]"}},
       Kind::WrongType,
       test::kObjectNotArray},
      {"payload not JSON", {{"{\"package\"", "package"}}, Kind::JsonError, nullptr},
      {"payload with a trailing comma", {{"]]}", "]],}"}}, Kind::JsonError, nullptr},
      {"payload with a byte-order mark", {{"{\"package\":", "\xEF\xBB\xBF{\"package\":"}}, Kind::JsonError, nullptr},
      {"executable in lower case",
       {{"OstmereField.exe\",\"arguments", "ostmerefield.exe\",\"arguments"}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"executable null",
       {{"\"OstmereField.exe\",\"arguments", "null,\"arguments"}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"no executable", {{"\"executable\":\"OstmereField.exe\",", ""}}, Kind::MissingKey, test::kMissingKey},
      {"arguments empty", {{"\"-game kob.win\"", "\"\""}}, Kind::InvalidData, test::kInvalidFields},
      {"other arguments", {{"\"-game kob.win\"", "\"-game data.win\""}}, Kind::InvalidData, test::kInvalidFields},
      {"arguments a number", {{"\"-game kob.win\"", "1"}}, Kind::WrongType, test::kStringNotNumber},
      {"the later of two versions invalid",
       {{"\"version\":\"1.2.3.4\"", "\"version\":\"1.2.3.4\",\"version\":\"1\""}},
       Kind::InvalidData,
       test::kInvalidFields},
      // Every package key and "arguments" is read before the first field test; "executable" and the
      // file list only after the last.
      {"invalid version, no url",
       {{"1.2.3.4", "1.2.3"}, {"\"url\":", "\"link\":"}},
       Kind::MissingKey,
       test::kMissingKey},
      {"invalid version, size a string",
       {{"1.2.3.4", "1.2.3"}, {"\"bytes\":1234", "\"bytes\":\"1\""}},
       Kind::WrongType,
       test::kNumberNotString},
      {"invalid version, arguments a number",
       {{"1.2.3.4", "1.2.3"}, {"\"-game kob.win\"", "7"}},
       Kind::WrongType,
       test::kStringNotNumber},
      {"invalid version, package hash null",
       {{"1.2.3.4", "1.2.3"}, {"\"sha256\":\"" + test::kPackageHash + "\"", "\"sha256\":null"}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"invalid version, no executable",
       {{"1.2.3.4", "1.2.3"}, {"\"executable\":\"OstmereField.exe\",", ""}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"invalid version, file list null",
       {{"1.2.3.4", "1.2.3"}, {"\"files\":[", "\"files\":null,\"x\":["}},
       Kind::InvalidData,
       test::kInvalidFields},
      {"version null, package hash invalid",
       {{"\"1.2.3.4\"", "null"}, {test::kPackageHash, "x"}},
       Kind::WrongType,
       test::kStringNotNull},
      {"no executable, file list null",
       {{"\"executable\":\"OstmereField.exe\",", ""}, {"\"files\":[", "\"files\":null,\"x\":["}},
       Kind::MissingKey,
       test::kMissingKey},
      {"bad arguments, file list null",
       {{"\"-game kob.win\"", "\"-x\""}, {"\"files\":[", "\"files\":null,\"x\":["}},
       Kind::InvalidData,
       test::kInvalidFields},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string document = test::Sign(test::Edited(test::ValidPayload(), c.edits)).Text();
    test::ExpectFailure([&] { Release::Parse(document); }, c.kind, c.message);
  }
}

// Signatures of another ECDSA implementation: Debian's openssl, run on the Unix side.
TEST(ReleaseParse, VerifiesSignaturesMadeByOpenssl) {
  test::TempDir dir;
  const std::string payload = test::ValidPayload();
  test::WriteBytes(dir / L"key.pem", test::kTestPrivateKeyPem);
  test::WriteBytes(dir / L"public.pem", test::kTestPublicKeyPem);
  test::WriteBytes(dir / L"payload.json", payload);
  test::WriteBytes(dir / L"other.json", payload + " ");
  const std::string unix_dir = test::UnixPath(dir.path());
  ASSERT_FALSE(unix_dir.empty());
  for (const char* name : {"payload", "other"}) {
    ASSERT_TRUE(test::UnixShell("cd '" + unix_dir + "' && openssl dgst -sha256 -sign key.pem -out " + name + ".sig " +
                                name + ".json"));
  }
  SignedDocument document = test::Sign(payload);
  document.signature = Quoted(test::ReadBytes(dir / L"payload.sig"));
  EXPECT_EQ(Release::Parse(document.Text()).Version, L"1.2.3.4");
  document.signature = Quoted(test::ReadBytes(dir / L"other.sig"));
  test::ExpectFailure([&] { Release::Parse(document.Text()); }, Kind::InvalidData, test::kBadSignature);

  // And the other way round: openssl accepts the test signer's DER signatures.
  test::WriteBytes(dir / L"signer.sig", test::DerSignature(test::SignRaw(payload)));
  EXPECT_TRUE(test::UnixShell("cd '" + unix_dir +
                              "' && openssl dgst -sha256 -verify public.pem -signature signer.sig payload.json"));
  EXPECT_FALSE(test::UnixShell("cd '" + unix_dir +
                               "' && openssl dgst -sha256 -verify public.pem -signature signer.sig other.json"));
}

}  // namespace
}  // namespace quorvel
