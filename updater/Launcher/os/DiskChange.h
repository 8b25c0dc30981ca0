#pragma once
// The one point that every call changing the disk passes first, with the path it changes (empty for
// a write or flush of an open file). The shipped program's is empty (DiskChange.cpp, alone in its
// object file); a test build links its own in its place to count the changes, stop the process at
// one of them or make one fail by throwing.
#include <string_view>

namespace quorvel::os {

enum class Change {
  CreateFolder,
  NewFile,
  Write,
  Flush,
  Truncate,
  SetAttributes,
  Move,
  RemoveFile,
  RemoveFolder
};

void BeforeChange(Change change, std::wstring_view path);

}  // namespace quorvel::os
