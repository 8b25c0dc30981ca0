#include "Repair.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "Program.h"
#include "Store.h"
#include "core/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Http.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr DWORD kTimeoutMs = 600000;
constexpr std::size_t kChunkBytes = 65536;

bool SameLength(const std::wstring& header, std::int64_t bytes) {
  if (header.empty() || header.size() > 18) return false;
  std::int64_t value = 0;
  for (const wchar_t c : header) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  return value == bytes;
}

// Streams the body into a new file; the partial file stays when this throws.
void SaveBody(os::HttpsGet& response, const Release& release, const std::wstring& path) {
  const os::UniqueFile file = os::CreateNewFile(os::FullPath(path));
  std::vector<char> chunk(kChunkBytes);
  std::int64_t total = 0;
  for (;;) {
    const std::size_t read = response.Read(chunk.data(), chunk.size());
    if (read == 0) break;
    total += static_cast<std::int64_t>(read);
    if (total > release.Bytes) Fail(Kind::InvalidData, L"Download exceeds the signed size.");
    os::WriteAllOf(file.get(), std::string_view(chunk.data(), read));
  }
}

// Steps up to the saved body: the file is closed, then the response, before the caller verifies.
void Fetch(const std::wstring& server, const Release& release, const std::wstring& path, DWORD deadline_ms) {
  os::HttpsGet response(server, release.Url, deadline_ms, kTimeoutMs);
  const DWORD status = response.Status();
  if (status < 200 || status > 299) Fail(Kind::None, L"The update server answered " + response.StatusLine() + L".");
  const std::optional<std::wstring> length = response.ContentLength();
  if (length && !SameLength(*length, release.Bytes))
    Fail(Kind::InvalidData, L"Download size does not match the signed release.");
  SaveBody(response, release, path);
}

}  // namespace

void DownloadFrom(const std::wstring& server, const Release& release, const std::wstring& path) {
  DownloadFrom(server, release, path, kTimeoutMs);
}

void DownloadFrom(const std::wstring& server, const Release& release, const std::wstring& path, DWORD deadline_ms) {
  Fetch(server, release, path, deadline_ms);
  try {
    release.VerifyPackage(path);
  } catch (...) {
    os::TryRemoveFile(os::FullPath(path), os::FileOwner::Launcher);
    throw;
  }
}

void Store::Download(const Release& release, const std::wstring& path) {
  DownloadFrom(Program::Server, release, path);
}

}  // namespace quorvel
