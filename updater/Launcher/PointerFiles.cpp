#include <windows.h>

#include <map>

#include "Store.h"
#include "core/Failure.h"
#include "core/Json.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Path.h"

namespace quorvel {
namespace {

// Larger pointer files are refused before any read, so a damaged one cannot exhaust memory.
constexpr std::int64_t kMaxPointerFileBytes = 2'147'483'591;

// The pointer document's writer: compact JSON, keys and values as strings in the map's order.
std::string PointerJson(const std::map<std::string, std::string>& members) {
  return json::Value(members).dump();
}

std::string ReadPointerFile(const std::wstring& path) {
  // Others may read meanwhile, but no writer may change it under us.
  const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ);
  if (os::FileSize(file.get()) > kMaxPointerFileBytes) Fail(Kind::IoError, L"The file is too long to be read: " + path);
  return os::ReadRest(file.get());
}

}  // namespace

std::optional<std::wstring> Store::CurrentVersion() const {
  const std::wstring path = os::Join(Root, L"current.json");
  if (!os::IsFile(path)) return std::nullopt;
  RejectReparse(path);
  const json::Value document = json::Parse(ReadPointerFile(path));
  std::optional<std::wstring> version = json::String(json::Get(document, "version"));
  if (!version || !Release::ParseVersion(*version)) return std::nullopt;
  return version;
}

void Store::SetCurrent(const std::wstring& version) const {
  const std::wstring current = os::Join(Root, L"current.json");
  const std::wstring next = current + L".new";
  os::WriteFile(next, PointerJson({{"version", WideToUtf8(version)}}), os::Durability::Flushed);
  if (!os::IsFile(current)) {
    // No replacing: whatever has taken the name meanwhile is kept, and the move fails.
    os::MoveFileTo(next, current, MOVEFILE_COPY_ALLOWED);
    return;
  }
  // Each file is published whole by one rename, so at every moment "current.json" holds the old or
  // the new document and "previous.json" a whole one.
  const std::wstring previous = os::Join(Root, L"previous.json");
  const std::wstring previous_next = previous + L".new";
  os::WriteFile(previous_next, ReadPointerFile(current), os::Durability::Flushed);
  os::MoveFileTo(previous_next, previous, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  os::MoveFileTo(next, current, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace quorvel
