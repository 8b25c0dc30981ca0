#include <windows.h>

#include "Store.h"
#include "core/Base64.h"
#include "core/EcdsaDer.h"
#include "core/Failure.h"
#include "core/Json.h"
#include "core/Release.h"
#include "os/Ecdsa.h"
#include "os/Files.h"

namespace quorvel {
namespace {

constexpr std::size_t kMaxDocumentBytes = 65536;
constexpr std::size_t kMaxPayloadBytes = 16384;
constexpr std::int64_t kMaxPackageBytes = 536870912;
constexpr wchar_t kAlgorithm[] = L"ECDSA-P256-SHA256";
constexpr wchar_t kGameExecutable[] = L"OstmereField.exe";
constexpr wchar_t kGameArguments[] = L"-game kob.win";
constexpr wchar_t kUrlPrefix[] = L"/downloads/client/releases/";
constexpr wchar_t kInvalidFields[] = L"The signed release has invalid fields.";
constexpr wchar_t kInvalidFileList[] = L"The signed file list is invalid.";

bool IsHexDigest(std::wstring_view text) noexcept {
  if (text.size() != 64) return false;
  for (wchar_t c : text) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// A text the release cannot do without: a JSON null is refused as a value of the wrong type.
std::wstring RequiredText(const json::Value& value) {
  std::optional<std::wstring> text = json::String(value);
  if (!text) json::ThrowWrongType(L"String", value);
  return std::move(*text);
}

// The bytes of a Base64 string member of the envelope.
std::string DecodedMember(const json::Value& envelope, std::string_view key) {
  return base64::Decode(WideToUtf8(RequiredText(json::Get(envelope, key))));
}

void ReadFileList(const json::Value& files, Release& release) {
  FileList& list = release.Files.emplace();
  for (const json::Value& entry : json::Array(files)) {
    const json::Value::array_t& fields = json::Array(entry);
    json::At(fields, 2);  // fewer than three elements fail before any of them is read
    const json::Value& name_value = json::At(fields, 0);
    const std::optional<std::wstring> name = json::String(name_value);
    const json::Value& hash_value = json::At(fields, 1);
    const std::optional<std::wstring> hash = json::String(hash_value);
    const std::int64_t size = json::Integer(json::At(fields, 2));

    if (!name) json::ThrowWrongType(L"String", name_value);
    if (!Release::SafeName(*name)) Fail(Kind::InvalidData, kInvalidFileList);
    if (!hash) json::ThrowWrongType(L"String", hash_value);
    if (!IsHexDigest(*hash) || size < 0) Fail(Kind::InvalidData, kInvalidFileList);
    if (!list.Add(*name, FileEntry{*hash, size})) Fail(Kind::InvalidData, kInvalidFileList);
  }
  if (!list.Contains(kGameExecutable)) Fail(Kind::InvalidData, L"The signed file list has no game executable.");
}

}  // namespace

Release Release::Parse(std::string_view document) {
  std::string payload_bytes;
  {
    const json::Value envelope = json::Parse(document);
    if (json::String(json::Get(envelope, "algorithm")) != kAlgorithm)
      Fail(Kind::InvalidData, L"Unknown signature algorithm.");
    payload_bytes = DecodedMember(envelope, "payload");
    if (payload_bytes.size() > kMaxPayloadBytes) Fail(Kind::InvalidData, L"Signed payload is too large.");
    const os::EcdsaVerifier verifier = os::EcdsaVerifier::FromResource(L"UpdateKey");
    const der::RawSignature signature = der::ReadEcdsaSignature(DecodedMember(envelope, "signature"));
    if (!verifier.Verify(payload_bytes, signature)) Fail(Kind::InvalidData, L"The release signature is invalid.");
  }

  const json::Value payload = json::Parse(payload_bytes);
  const json::Value& package = json::Get(payload, "package");
  Release release;
  release.Raw = std::string(document);
  const json::Value& version_value = json::Get(payload, "version");
  const std::optional<std::wstring> version = json::String(version_value);
  const json::Value& hash_value = json::Get(package, "sha256");
  const std::optional<std::wstring> hash = json::String(hash_value);
  const std::optional<std::wstring> url = json::String(json::Get(package, "url"));
  release.Bytes = json::Integer(json::Get(package, "bytes"));
  if (const json::Value* arguments = json::Find(payload, "arguments")) release.Arguments = json::String(*arguments);

  // Every package key is read before the first field test, and "executable" only after the last.
  if (!version) json::ThrowWrongType(L"String", version_value);
  if (!ParseVersion(*version)) Fail(Kind::InvalidData, kInvalidFields);
  if (!hash) json::ThrowWrongType(L"String", hash_value);
  if (!IsHexDigest(*hash)) Fail(Kind::InvalidData, kInvalidFields);
  if (url != kUrlPrefix + *hash + L".zip") Fail(Kind::InvalidData, kInvalidFields);
  if (release.Bytes < 1 || release.Bytes > kMaxPackageBytes) Fail(Kind::InvalidData, kInvalidFields);
  release.Version = *version;
  release.Sha256 = *hash;
  release.Url = *url;

  if (json::String(json::Get(payload, "executable")) != kGameExecutable) Fail(Kind::InvalidData, kInvalidFields);
  if (release.Arguments && *release.Arguments != kGameArguments) Fail(Kind::InvalidData, kInvalidFields);

  if (const json::Value* files = json::Find(payload, "files")) ReadFileList(*files, release);
  return release;
}

Release Release::Read(const std::wstring& path) {
  Store::RejectReparse(path);
  const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ);
  std::string bytes(kMaxDocumentBytes + 1, '\0');
  bytes.resize(os::ReadSome(file.get(), bytes.data(), bytes.size()));
  if (bytes.size() > kMaxDocumentBytes) Fail(Kind::InvalidData, L"Release metadata is too large.");
  return Parse(bytes);
}

}  // namespace quorvel
