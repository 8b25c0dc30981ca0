#pragma once
// The launcher's own messages about signed release metadata, as the tests expect them word for word.

namespace quorvel::test {

inline constexpr wchar_t kMissingKey[] = L"The given key was not present in the dictionary.";
inline constexpr wchar_t kNotBase64[] =
    L"The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
    L"characters, or an illegal character among the padding characters.";
inline constexpr wchar_t kNotInteger[] = L"One of the identified items was in an invalid format.";
inline constexpr wchar_t kUnknownAlgorithm[] = L"Unknown signature algorithm.";
inline constexpr wchar_t kPayloadTooLarge[] = L"Signed payload is too large.";
inline constexpr wchar_t kAsn1Corrupted[] = L"ASN1 corrupted data.";
inline constexpr wchar_t kCryptoFailed[] = L"Error occurred during a cryptographic operation.";
inline constexpr wchar_t kBadSignature[] = L"The release signature is invalid.";
inline constexpr wchar_t kInvalidFields[] = L"The signed release has invalid fields.";
inline constexpr wchar_t kInvalidFileList[] = L"The signed file list is invalid.";
inline constexpr wchar_t kNoGameExecutable[] = L"The signed file list has no game executable.";
inline constexpr wchar_t kIndexOutOfRange[] = L"Index was outside the bounds of the array.";
inline constexpr wchar_t kMetadataTooLarge[] = L"Release metadata is too large.";
inline constexpr wchar_t kKeyMissing[] = L"The release-signing key is missing from this program.";
inline constexpr wchar_t kNoPemKey[] = L"The release-signing key holds no PEM public key.";
inline constexpr wchar_t kTwoPemKeys[] = L"The release-signing key holds more than one PEM public key.";
inline constexpr wchar_t kKeyUnusable[] = L"The release-signing key cannot be imported.";

// "The requested operation requires an element of type 'String', but the target element has type ...".
inline constexpr wchar_t kStringNotNull[] =
    L"The requested operation requires an element of type 'String', but the target element has type 'Null'.";
inline constexpr wchar_t kStringNotNumber[] =
    L"The requested operation requires an element of type 'String', but the target element has type 'Number'.";
inline constexpr wchar_t kObjectNotArray[] =
    L"The requested operation requires an element of type 'Object', but the target element has type 'Array'.";
inline constexpr wchar_t kArrayNotNull[] =
    L"The requested operation requires an element of type 'Array', but the target element has type 'Null'.";
inline constexpr wchar_t kArrayNotObject[] =
    L"The requested operation requires an element of type 'Array', but the target element has type 'Object'.";
inline constexpr wchar_t kArrayNotString[] =
    L"The requested operation requires an element of type 'Array', but the target element has type 'String'.";
inline constexpr wchar_t kNumberNotNull[] =
    L"The requested operation requires an element of type 'Number', but the target element has type 'Null'.";
inline constexpr wchar_t kNumberNotString[] =
    L"The requested operation requires an element of type 'Number', but the target element has type 'String'.";

}  // namespace quorvel::test
