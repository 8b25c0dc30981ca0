#pragma once
// Shared fixtures of the Windows tests: temporary folders, files, real processes, folder links made
// from the Unix side (Wine cannot make links itself), the known folders, and the paths of the
// programs that the build puts beside the tests.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

// A fresh folder under the user's temporary folder (or under `parent`), removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::wstring& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const noexcept { return path_; }
  std::wstring operator/(std::wstring_view name) const;

 private:
  std::wstring path_;
};

std::wstring Join(std::wstring_view base, std::wstring_view name);  // '/' in name becomes '\'
void WriteBytes(const std::wstring& path, std::string_view bytes);   // creates parent folders
std::string ReadBytes(const std::wstring& path);                      // throws std::runtime_error
bool Exists(const std::wstring& path);
bool IsDir(const std::wstring& path);
void MakeDirs(const std::wstring& path);
void RemoveTree(const std::wstring& path);  // best effort; links are unlinked from the Unix side
// Names directly in a folder, sorted, without "." and "..".
std::vector<std::wstring> ListDir(const std::wstring& path);
// Every file below a folder with its bytes, as "rel/path" -> bytes, for before/after comparisons.
std::vector<std::pair<std::wstring, std::string>> Snapshot(const std::wstring& path);

// Folder of the running test program (bin/ of the build), and a file there.
std::wstring BinDir();
std::wstring BinFile(std::wstring_view name);
std::wstring RoamingAppData();
std::wstring LocalAppData();

// Unix-side operations (ln -s, rm), run through /bin/sh; waits until `done_when` holds.
bool UnixShell(const std::string& command);
std::string UnixPath(const std::wstring& windows_path);
// Makes `link` a symbolic link to the folder or file `target`; Wine reports a folder link as a
// reparse point. Returns false when it could not be made.
bool MakeLink(const std::wstring& target, const std::wstring& link);

struct ProcessResult {
  bool finished = false;
  DWORD exit_code = 0;
};

class Process {
 public:
  // Starts `exe` with the command line `"exe" args` in `cwd` (inherited when empty).
  Process(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd = {});
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  DWORD id() const noexcept { return id_; }
  HANDLE handle() const noexcept { return process_; }
  ProcessResult Wait(std::chrono::milliseconds timeout);
  void Kill();

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// Runs a program to its end (killed after `timeout`); the exit code, or nullopt on time-out.
std::optional<DWORD> Run(const std::wstring& exe, const std::wstring& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60), const std::wstring& cwd = {});

std::wstring Quote(const std::wstring& path);  // for paths without quotes or trailing backslashes
std::wstring EnvironmentVariable(const wchar_t* name);

}  // namespace quorvel::test
