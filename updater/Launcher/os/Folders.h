#pragma once
// The two folder operations every change of the store is made of. Both take plain full or relative
// paths (the extended-length form is applied inside) and throw Failure with the kind of the system's
// error, access denied to a move or a folder removal being an IoError.
#include <string>

namespace quorvel::os {

// Renames a folder; never replaces an existing destination and refuses, before any change, a
// destination on another drive root (IoError). A missing source is a DirectoryNotFound.
void MoveFolder(const std::wstring& from, const std::wstring& to);

// Removes a folder with everything in it; a file or a link given here is removed by itself. A link
// met inside (a name-surrogate reparse point: symbolic link, junction, mount point) is removed as a
// link and never followed. The pass goes on after a failed removal and throws the first failure at
// the end, naming the item: "Could not delete '<path>': <system text>". Items that vanish meanwhile
// count as removed; a missing `path` is a DirectoryNotFound. Every tree removed is the launcher's
// own, so a read-only file inside does not keep it.
void DeleteTree(const std::wstring& path);

}  // namespace quorvel::os
