#include "os/Path.h"

#include <windows.h>

#include "core/Failure.h"
#include "core/Text.h"
#include "os/Error.h"

namespace quorvel::os {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the root that Parent() never removes: "C:\", "\\server\share\", "\\?\C:\", "\".
std::size_t RootLength(std::wstring_view p) {
  std::size_t i = 0;
  bool unc = false;
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) {
    i = 4;
    if (p.substr(4).starts_with(L"UNC\\")) i = 8, unc = true;
  } else if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    i = 2, unc = true;
  }
  if (unc) {
    for (int part = 0; part < 2 && i < p.size(); ++part) {
      while (i < p.size() && !IsSeparator(p[i])) ++i;
      if (i < p.size()) ++i;
    }
    return i;
  }
  if (p.size() >= i + 3 && p[i + 1] == L':' && IsSeparator(p[i + 2])) return i + 3;
  if (i == 0 && !p.empty() && IsSeparator(p[0])) return 1;
  return i;
}

}  // namespace

std::wstring ResolvePath(const std::wstring& path) {
  if (path.empty()) Fail(Kind::InvalidArgument, L"The path is empty.");
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) ThrowLastError();
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

std::wstring FullPath(const std::wstring& path) {
  const std::wstring full = ResolvePath(path);
  if (full.find(L'~') == std::wstring::npos) return full;  // no 8.3 segment to expand
  // Expand the longest prefix that exists, then put the missing tail back.
  std::wstring head = full;
  std::wstring tail;
  while (!head.empty()) {
    // The extended form only where the plain one would be too long: Wine hands "\\?\" paths back
    // unexpanded.
    const std::wstring query = head.size() >= MAX_PATH ? Extended(head) : head;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = ::GetLongPathNameW(query.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n >= buffer.size()) {
      buffer.resize(n);
      n = ::GetLongPathNameW(query.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (n != 0 && n < buffer.size()) {
      buffer.resize(n);
      if (query != head) {
        if (buffer.starts_with(L"\\\\?\\UNC\\")) buffer = L"\\\\" + buffer.substr(8);
        else if (buffer.starts_with(L"\\\\?\\")) buffer = buffer.substr(4);
      }
      return tail.empty() ? buffer : Join(buffer, tail);
    }
    const std::wstring parent = Parent(head);
    if (parent.empty() || parent == head) break;
    const std::wstring name = FileName(head);
    tail = tail.empty() ? name : name + L"\\" + tail;
    head = parent;
  }
  return full;
}

std::wstring Extended(const std::wstring& full_path) {
  if (full_path.starts_with(L"\\\\?\\") || full_path.starts_with(L"\\\\.\\")) return full_path;
  if (full_path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full_path.substr(2);
  if (full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\') return L"\\\\?\\" + full_path;
  return full_path;
}

std::wstring Join(std::wstring_view base, std::wstring_view name) {
  std::wstring out(base);
  if (!out.empty() && out.back() != L'\\') out.push_back(L'\\');
  out.append(name);
  return out;
}

std::wstring Parent(std::wstring_view path) {
  const std::size_t root = RootLength(path);
  std::size_t end = path.size();
  while (end > root && IsSeparator(path[end - 1])) --end;
  if (end <= root) return {};
  while (end > root && !IsSeparator(path[end - 1])) --end;
  while (end > root && IsSeparator(path[end - 1])) --end;
  return std::wstring(path.substr(0, end));
}

std::wstring FileName(std::wstring_view path) {
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return std::wstring(path.substr(start, end - start));
}

bool IsInside(const std::wstring& folder, const std::wstring& full) {
  std::wstring prefix = FullPath(folder);
  while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
  prefix.push_back(L'\\');
  return StartsWithIgnoreCase(full, prefix);
}

std::wstring ModulePath(void* module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quorvel::os
