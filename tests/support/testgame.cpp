// The stand-in for the game in tests. Every start appends one record to the file that the
// environment variable OSTMERE_TEST_RECORD names (when set):
//   exe=<own path>|cwd=<working folder>|line=<command line>|argc=<n>|arg=<a1>|arg=<a2>...
// Copied as "Quorvel.exe" it serves as a recording launcher too. Modes, by the first argument:
//   --sleep <ms>                       stay running (a running game)
//   --call <dll> <export> [args...]    load the bridge by name and call an export the way the
//                                      engine does (doubles, NUL-terminated UTF-8 strings);
//                                      "d:<number>" passes a double, anything else a string.
//                                      The result goes to stdout: "string:<text>" or "double:<v>".
//   --call-twice ...                   the same call twice, one result line each
//   --call-twice-on-cue ...            the same call twice; before the second it waits for a line
//                                      on stdin, so that a test can change things between them.
//                                      A string result is followed by "address:<pointer>".
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  std::string s(::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr),
                '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), static_cast<int>(s.size()),
                        nullptr, nullptr);
  return s;
}

void Record(const std::vector<std::wstring>& args) {
  wchar_t target[32768];
  if (!::GetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", target, 32768)) return;
  wchar_t exe[32768], cwd[32768];
  const DWORD exe_len = ::GetModuleFileNameW(nullptr, exe, 32768);
  const DWORD cwd_len = ::GetCurrentDirectoryW(32768, cwd);
  std::wstring record = L"exe=" + std::wstring(exe, exe_len) + L"|cwd=" + std::wstring(cwd, cwd_len) +
                        L"|line=" + ::GetCommandLineW() + L"|argc=" + std::to_wstring(args.size());
  for (const auto& a : args) record += L"|arg=" + a;
  const std::string bytes = Utf8(record) + "\n";
  // Appends under a retry: several test programs may record at once.
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE file = ::CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD put = 0;
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
      ::CloseHandle(file);
      return;
    }
    ::Sleep(10);
  }
}

int Call(const std::vector<std::wstring>& args, int times, bool on_cue = false) {
  if (args.size() < 3) return 2;
  HMODULE dll = ::LoadLibraryW(args[1].c_str());
  if (!dll) {
    std::printf("load-failed:%lu\n", ::GetLastError());
    return 3;
  }
  const std::string name = Utf8(args[2]);
  FARPROC proc = ::GetProcAddress(dll, name.c_str());
  if (!proc) {
    std::printf("no-export:%s\n", name.c_str());
    return 4;
  }
  std::vector<std::string> strings;
  std::vector<double> doubles;
  bool all_strings = true, all_doubles = true;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i].starts_with(L"d:")) {
      doubles.push_back(std::wcstod(args[i].c_str() + 2, nullptr));
      all_strings = false;
    } else {
      strings.push_back(Utf8(args[i]));
      all_doubles = false;
    }
  }
  const bool returns_string = name == "om_build_fingerprint";
  for (int t = 0; t < times; ++t) {
    if (on_cue && t > 0) {
      char cue[16];
      if (!std::fgets(cue, sizeof cue, stdin)) return 6;
    }
    if (returns_string && strings.empty() && doubles.empty()) {
      const char* result = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(proc))();
      std::printf("string:%s\n", result ? result : "(null)");
      if (on_cue) std::printf("address:%p\n", static_cast<const void*>(result));
    } else if (all_strings && strings.size() == 2) {
      double result = reinterpret_cast<double (*)(const char*, const char*)>(reinterpret_cast<void*>(proc))(
          strings[0].c_str(), strings[1].c_str());
      std::printf("double:%g\n", result);
    } else if (all_doubles && doubles.empty()) {
      double result = reinterpret_cast<double (*)()>(reinterpret_cast<void*>(proc))();
      std::printf("double:%g\n", result);
    } else {
      return 5;
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  Record(args);
  if (!args.empty() && args[0] == L"--sleep" && args.size() > 1) {
    ::Sleep(static_cast<DWORD>(_wtoi(args[1].c_str())));
    return 0;
  }
  if (!args.empty() && args[0] == L"--call") return Call(args, 1);
  if (!args.empty() && args[0] == L"--call-twice") return Call(args, 2);
  if (!args.empty() && args[0] == L"--call-twice-on-cue") return Call(args, 2, true);
  return 0;
}
