#pragma once
// The packages in the cache folder: the files directly in it whose names end in ".zip", ignoring
// case. Throws Failure as os::RemoveFile and FolderChildren do.
#include <string>

namespace quorvel {

// Deletes each of them except `keep` (a full path, compared ignoring case). They are the launcher's
// own, so a read-only one goes too; folders and links stay.
void SweepCachedPackages(const std::wstring& cache, const std::wstring& keep = {});

}  // namespace quorvel
