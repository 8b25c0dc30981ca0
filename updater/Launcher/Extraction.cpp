#include <windows.h>

#include <vector>

#include "core/Failure.h"
#include "core/PackageRules.h"
#include "core/Release.h"
#include "core/Text.h"
#include "core/ZipArchive.h"
#include "os/Error.h"
#include "os/FileSource.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Path.h"

namespace quorvel {
namespace {

constexpr std::size_t kCopyBufferBytes = 65536;

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return path;
}

// Copies the entry's data into a new file, refusing any chunk that would take it past the
// declared size and any end short of it.
void CopyEntry(ZipEntryStream& stream, HANDLE file, std::int64_t declared, std::vector<std::uint8_t>& buffer) {
  std::int64_t written = 0;
  while (const std::size_t got = stream.Read(buffer)) {
    if (static_cast<std::int64_t>(got) > declared - written)
      Fail(Kind::InvalidData, L"Archive entry exceeds declared size.");
    os::WriteAllOf(file, std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
    written += static_cast<std::int64_t>(got);
  }
  if (written != declared) Fail(Kind::InvalidData, L"Archive entry size mismatch.");
}

}  // namespace

void Release::Extract(const std::wstring& package, const std::wstring& destination) {
  os::FileSource source(package);
  const ZipArchive archive(source);
  PackageRules::CheckCount(archive.Entries().size());
  PackageRules rules;
  const std::wstring root = WithoutTrailingSeparators(os::ResolvePath(destination)) + L'\\';
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  for (const ZipEntry& entry : archive.Entries()) {
    rules.Admit(entry);
    const std::wstring target = os::ResolvePath(root + entry.name);
    if (!StartsWithIgnoreCase(target, root)) Fail(Kind::InvalidData, L"Archive escape.");
    if (entry.name.ends_with(L'/')) {
      os::CreateFolders(WithoutTrailingSeparators(target));
      continue;
    }
    os::CreateFolders(os::Parent(target));
    ZipEntryStream stream = archive.Open(entry);
    const os::UniqueFile file = os::CreateNewFile(target);
    CopyEntry(stream, file.get(), entry.uncompressed_size, buffer);
  }
}

}  // namespace quorvel
