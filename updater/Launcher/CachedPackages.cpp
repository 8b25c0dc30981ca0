#include "CachedPackages.h"

#include "FolderChildren.h"
#include "core/Text.h"
#include "os/Files.h"
#include "os/Path.h"

namespace quorvel {
namespace {

bool EndsWithZip(std::wstring_view name) {
  constexpr std::wstring_view kZip = L".zip";
  return name.size() >= kZip.size() && EqualsIgnoreCase(name.substr(name.size() - kZip.size()), kZip);
}

}  // namespace

void SweepCachedPackages(const std::wstring& cache, const std::wstring& keep) {
  for (const FolderChild& child : FolderChildren(cache)) {
    if (child.folder || child.link || !EndsWithZip(child.name)) continue;
    const std::wstring path = os::Join(cache, child.name);
    if (!keep.empty() && EqualsIgnoreCase(path, keep)) continue;
    os::RemoveFile(path, os::FileOwner::Launcher);
  }
}

}  // namespace quorvel
