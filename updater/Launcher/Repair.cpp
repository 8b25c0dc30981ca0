#include "Repair.h"

#include "CachedPackages.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Folders.h"
#include "os/Path.h"
#include "os/TemporarySuffix.h"

namespace quorvel {
void Store::Repair(const Release& release, const std::wstring& version_folder) const {
  RepairWith(*this, release, version_folder, &Store::Download);
}

void RepairWith(const Store& store, const Release& release, const std::wstring& version_folder,
                const DownloadAction& download) {
  const std::wstring cache = store.Cache();
  const std::wstring cached = os::Join(cache, release.Sha256 + L".zip");
  std::wstring package = cached;
  bool downloaded = false;
  try {
    Store::RejectReparse(cached);
    release.VerifyPackage(cached);
  } catch (const Failure& failure) {
    if (!failure.IsAny({Kind::IoError, Kind::InvalidData, Kind::AccessDenied})) throw;
    // A linked cache folder is refused here, or the download would be written through the link.
    Store::RejectReparse(cache);
    os::CreateFolders(cache);
    package = os::Join(cache, L"download-" + os::TemporarySuffix() + L".zip");
    download(release, package);
    downloaded = true;
  }

  const std::wstring aside = version_folder + L".broken-" + os::TemporarySuffix();
  os::MoveFolder(version_folder, aside);
  try {
    store.Install(release, package);
  } catch (...) {
    // A folder that took the name meanwhile is kept; anything else there makes the move back fail,
    // and that failure is raised in place of the installation's.
    if (!os::IsFolder(version_folder)) os::MoveFolder(aside, version_folder);
    throw;
  }
  os::DeleteTree(aside);

  if (downloaded) {
    Store::RejectReparse(cache);
    SweepCachedPackages(cache, package);
    os::MoveFileTo(package, cached, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  }
}

}  // namespace quorvel
