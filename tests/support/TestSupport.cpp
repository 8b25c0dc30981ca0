#include "TestSupport.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quorvel::test {
namespace {

std::wstring Ext(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\") || path.size() < 3 || path[1] != L':') return path;
  return L"\\\\?\\" + path;
}

std::wstring NewGuidText() {
  GUID guid{};
  ::CoCreateGuid(&guid);
  wchar_t text[40];
  swprintf(text, 40, L"%08lx%04hx%04hx%02x%02x%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2, guid.Data3,
           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
           guid.Data4[7]);
  return text;
}

void Walk(const std::wstring& root, const std::wstring& rel,
          std::vector<std::pair<std::wstring, std::string>>& out) {
  for (const std::wstring& name : ListDir(rel.empty() ? root : Join(root, rel))) {
    const std::wstring child_rel = rel.empty() ? name : rel + L"/" + name;
    const std::wstring child = Join(root, child_rel);
    if (IsDir(child)) {
      out.emplace_back(child_rel + L"/", std::string());
      Walk(root, child_rel, out);
    } else {
      out.emplace_back(child_rel, ReadBytes(child));
    }
  }
}

}  // namespace

TempDir::TempDir(const std::wstring& parent) {
  std::wstring base = parent;
  if (base.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    base.assign(temp, n);
  }
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  path_ = base + L"\\qt-" + NewGuidText().substr(0, 12);
  MakeDirs(path_);
}

TempDir::~TempDir() {
  RemoveTree(path_);
  // A dangling link is invisible to Windows listings but keeps its folder: remove what is left from
  // the Unix side, which never follows links.
  if (Exists(path_)) UnixShell("rm -rf '" + UnixPath(path_) + "'");
}

std::wstring TempDir::operator/(std::wstring_view name) const { return Join(path_, name); }

std::wstring Join(std::wstring_view base, std::wstring_view name) {
  std::wstring out(base);
  if (!out.empty() && out.back() != L'\\') out.push_back(L'\\');
  for (wchar_t c : name) out.push_back(c == L'/' ? L'\\' : c);
  return out;
}

void MakeDirs(const std::wstring& path) {
  if (IsDir(path)) return;
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut != std::wstring::npos && cut > 2) MakeDirs(path.substr(0, cut));
  ::CreateDirectoryW(Ext(path).c_str(), nullptr);
}

void WriteBytes(const std::wstring& path, std::string_view bytes) {
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut != std::wstring::npos) MakeDirs(path.substr(0, cut));
  HANDLE file = ::CreateFileW(Ext(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create test file");
  DWORD put = 0;
  const bool ok = bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(file);
  if (!ok || put != bytes.size()) throw std::runtime_error("cannot write test file");
}

std::string ReadBytes(const std::wstring& path) {
  HANDLE file = ::CreateFileW(Ext(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open test file");
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  ::CloseHandle(file);
  return bytes;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(Ext(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDir(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(Ext(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> ListDir(const std::wstring& path) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(Ext(Join(path, L"*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<std::wstring, std::string>> Snapshot(const std::wstring& path) {
  std::vector<std::pair<std::wstring, std::string>> out;
  Walk(path, L"", out);
  return out;
}

void RemoveTree(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(Ext(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {  // Wine would act on the link's target
    UnixShell("rm -f '" + UnixPath(path) + "'");
    return;
  }
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetFileAttributesW(Ext(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(Ext(path).c_str());
    return;
  }
  for (const std::wstring& name : ListDir(path)) RemoveTree(Join(path, name));
  ::RemoveDirectoryW(Ext(path).c_str());
}

std::wstring BinDir() {
  wchar_t buffer[4096];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 4096);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring BinFile(std::wstring_view name) { return Join(BinDir(), name); }

namespace {
std::wstring Known(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::wstring result;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  ::CoTaskMemFree(path);
  return result;
}
}  // namespace

std::wstring RoamingAppData() { return Known(FOLDERID_RoamingAppData); }
std::wstring LocalAppData() { return Known(FOLDERID_LocalAppData); }

std::string UnixPath(const std::wstring& windows_path) {
  using Fn = char*(__cdecl*)(const wchar_t*);
  static const auto convert = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* unix_path = convert(windows_path.c_str());
  if (!unix_path) return {};
  std::string result(unix_path);
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return result;
}

bool UnixShell(const std::string& command) {
  // Wine starts a Unix program but hands back no process handle: wait for a marker file instead.
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring marker = std::wstring(temp, n) + L"unix-done-" + NewGuidText();
  const std::string full = "(" + command + ") ; echo $? > '" + UnixPath(marker) + "'";
  std::wstring wide(::MultiByteToWideChar(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), nullptr, 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), wide.data(),
                        static_cast<int>(wide.size()));
  std::wstring line = L"/bin/sh -c \"";
  for (wchar_t c : wide) {
    if (c == L'"' || c == L'\\') line.push_back(L'\\');
    line.push_back(c);
  }
  line += L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  if (pi.hThread) ::CloseHandle(pi.hThread);
  for (int i = 0; i < 1000; ++i) {
    if (Exists(marker)) {
      std::string status;
      for (int j = 0; j < 100 && status.find('\n') == std::string::npos; ++j) {
        status = ReadBytes(marker);
        if (status.find('\n') == std::string::npos) ::Sleep(10);
      }
      ::DeleteFileW(marker.c_str());
      return status.starts_with("0");
    }
    ::Sleep(10);
  }
  return false;
}

bool MakeLink(const std::wstring& target, const std::wstring& link) {
  const std::string t = UnixPath(target), l = UnixPath(link);
  if (t.empty() || l.empty()) return false;
  return UnixShell("ln -s '" + t + "' '" + l + "'") && Exists(link);
}

Process::Process(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd) {
  std::wstring line = L"\"" + exe + L"\"";
  if (!args.empty()) line += L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Under heavy load Wine now and then fails a process creation with ERROR_INTERNAL_ERROR; a moment
  // later the same start works.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
      break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_INTERNAL_ERROR && attempt < 5) {
      ::Sleep(200);
      continue;
    }
    throw std::runtime_error("cannot start test process " + UnixPath(exe) + ": error " + std::to_string(error));
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  id_ = pi.dwProcessId;
}

Process::~Process() {
  if (process_) {
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) Kill();
    ::CloseHandle(process_);
  }
}

ProcessResult Process::Wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return result;
  result.finished = true;
  ::GetExitCodeProcess(process_, &result.exit_code);
  return result;
}

void Process::Kill() {
  ::TerminateProcess(process_, 99);
  ::WaitForSingleObject(process_, 10000);
}

std::optional<DWORD> Run(const std::wstring& exe, const std::wstring& args, std::chrono::milliseconds timeout,
                         const std::wstring& cwd) {
  Process process(exe, args, cwd);
  const ProcessResult result = process.Wait(timeout);
  if (!result.finished) return std::nullopt;
  return result.exit_code;
}

std::wstring Quote(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring EnvironmentVariable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, n);
}

}  // namespace quorvel::test
