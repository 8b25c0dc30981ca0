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

}  // namespace

std::optional<std::wstring> Store::CurrentVersion() const {
  const std::wstring path = os::Join(Root, L"current.json");
  if (!os::IsFile(path)) return std::nullopt;
  RejectReparse(path);
  std::string bytes;
  {
    // Others may read meanwhile, but no writer may change it under us.
    const os::UniqueFile file = os::OpenForRead(path, FILE_SHARE_READ);
    if (os::FileSize(file.get()) > kMaxPointerFileBytes)
      Fail(Kind::IoError, L"The file is too long to be read: " + path);
    bytes = os::ReadRest(file.get());
  }
  const json::Value document = json::Parse(bytes);
  std::optional<std::wstring> version = json::String(json::Get(document, "version"));
  if (!version || !Release::ParseVersion(*version)) return std::nullopt;
  return version;
}

void Store::SetCurrent(const std::wstring& version) const {
  const std::wstring current = os::Join(Root, L"current.json");
  const std::wstring next = current + L".new";
  os::WriteFile(next, PointerJson({{"version", WideToUtf8(version)}}));
  if (os::IsFile(current)) {
    const std::wstring previous = os::Join(Root, L"previous.json");
    if (!::ReplaceFileW(os::Extended(current).c_str(), os::Extended(next).c_str(), os::Extended(previous).c_str(), 0,
                        nullptr, nullptr))
      os::ThrowLastError();
    return;
  }
  if (!os::IsFile(next)) os::FailMissingFile(next);
  // No replacing: whatever has taken the name meanwhile is kept, and the move fails.
  if (!::MoveFileExW(os::Extended(next).c_str(), os::Extended(current).c_str(), MOVEFILE_COPY_ALLOWED))
    os::ThrowLastError();
}

}  // namespace quorvel
