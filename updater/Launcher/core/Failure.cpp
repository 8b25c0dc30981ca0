#include "core/Failure.h"

#include "core/Text.h"

namespace quorvel {

Failure::Failure(Kind kind, std::wstring message)
    : kind_(kind), message_(std::move(message)), what_(WideToUtf8(message_)) {}

bool Failure::Is(Kind kind) const noexcept {
  if (kind_ == kind) return true;
  return kind == Kind::IoError && (kind_ == Kind::FileNotFound || kind_ == Kind::DirectoryNotFound);
}

bool Failure::IsAny(std::initializer_list<Kind> kinds) const noexcept {
  for (Kind k : kinds) {
    if (Is(k)) return true;
  }
  return false;
}

void Fail(Kind kind, std::wstring message) { throw Failure(kind, std::move(message)); }

const wchar_t* KindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::None: return L"None";
    case Kind::InvalidData: return L"InvalidData";
    case Kind::IoError: return L"IoError";
    case Kind::FileNotFound: return L"FileNotFound";
    case Kind::DirectoryNotFound: return L"DirectoryNotFound";
    case Kind::AccessDenied: return L"AccessDenied";
    case Kind::CryptoError: return L"CryptoError";
    case Kind::JsonError: return L"JsonError";
    case Kind::MissingKey: return L"MissingKey";
    case Kind::FormatError: return L"FormatError";
    case Kind::WrongType: return L"WrongType";
    case Kind::InvalidArgument: return L"InvalidArgument";
    case Kind::InvalidState: return L"InvalidState";
    case Kind::AbandonedLock: return L"AbandonedLock";
    case Kind::OutOfMemory: return L"OutOfMemory";
  }
  return L"?";
}

}  // namespace quorvel
