#include "Store.h"
#include "core/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Folders.h"
#include "os/Path.h"
#include "os/TemporarySuffix.h"

namespace quorvel {
namespace {

constexpr wchar_t kVerifiedRelease[] = L"verified-release.json";

}  // namespace

std::wstring Store::Install(const Release& release, const std::wstring& package) const {
  // 1-3. The versions folder, the target, and no link on the way to it.
  const std::wstring versions = os::Join(Root, L"versions");
  os::CreateFolders(versions);
  const std::wstring target = os::Join(versions, release.Version);
  RejectReparse(target);

  // 4. An intact folder of this version is kept without opening the package; a damaged one goes.
  if (os::IsFolder(target)) {
    if (release.Check(target).empty()) {
      // The check skips this one file, so a link standing there would carry the write elsewhere.
      const std::wstring document = os::Join(target, kVerifiedRelease);
      RejectReparse(document);
      os::WriteFile(document, release.Raw);
      return target;
    }
    os::DeleteTree(target);
  }

  // 5-7. The version folder comes into being by one move of a staging folder that has been checked.
  const std::wstring staging = os::Join(Root, L"staging-" + os::TemporarySuffix());
  os::CreateFolder(staging);
  try {
    Release::Extract(package, staging);
    os::WriteFile(os::Join(staging, kVerifiedRelease), release.Raw);
    const std::vector<std::wstring> problems = release.Check(staging);
    if (!problems.empty())
      Fail(Kind::InvalidData, L"Update contents do not match the signed file list: " + problems.front());
    os::MoveFolder(staging, target);
  } catch (...) {
    // A failure of this clean-up replaces the one that led here; the folder is then a leftover.
    if (os::TryAttributes(staging)) os::DeleteTree(staging);
    throw;
  }
  return target;
}

}  // namespace quorvel
