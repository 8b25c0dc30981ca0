#include "core/Release.h"

namespace quorvel {

std::wstring FileEntry::ToString() const {
  return L"FileEntry { Sha256 = " + Sha256 + L", Bytes = " + std::to_wstring(Bytes) + L" }";
}

bool FileList::Add(std::wstring name, FileEntry entry) {
  if (index_.contains(name)) return false;
  index_.emplace(name, items_.size());
  items_.emplace_back(std::move(name), std::move(entry));
  return true;
}

const FileEntry* FileList::Find(std::wstring_view name) const {
  const auto it = index_.find(std::wstring(name));
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

}  // namespace quorvel
