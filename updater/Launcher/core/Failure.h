#pragma once
// The launcher's one failure type: a kind that catch sites select on, and the exact text a box shows.
#include <exception>
#include <initializer_list>
#include <string>

namespace quorvel {

enum class Kind {
  None,  // a platform failure without kind (refused request, process start, index out of range)
  InvalidData,
  IoError,
  FileNotFound,       // sub-kind of IoError
  DirectoryNotFound,  // sub-kind of IoError
  AccessDenied,
  CryptoError,
  JsonError,
  MissingKey,
  FormatError,
  WrongType,
  InvalidArgument,
  InvalidState,
  AbandonedLock,
  OutOfMemory,
};

class Failure : public std::exception {
 public:
  Failure(Kind kind, std::wstring message);

  Kind kind() const noexcept { return kind_; }
  const std::wstring& message() const noexcept { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

  // True when this failure is of `kind`; IoError also takes FileNotFound and DirectoryNotFound.
  bool Is(Kind kind) const noexcept;
  bool IsAny(std::initializer_list<Kind> kinds) const noexcept;

 private:
  Kind kind_;
  std::wstring message_;
  std::string what_;
};

[[noreturn]] void Fail(Kind kind, std::wstring message);

const wchar_t* KindName(Kind kind) noexcept;

}  // namespace quorvel
