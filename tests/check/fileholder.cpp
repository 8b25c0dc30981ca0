// Holds a file open the way another program would, until it is killed:
//   fileholder <path> <marker> [--write] [--share <r|w|d letters, or - for none>] [--append <text>]
// --write opens for writing (else for reading), --share names what others may do (default all),
// --append writes the ASCII text at the end. The marker file is made once the file is held, so tests
// wait on it.
// Exit codes: 2 bad arguments, 3 the file could not be opened, 4 the write failed.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::string append;
  for (int i = 3; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--write") {
      access = GENERIC_WRITE;
    } else if (arg == L"--share" && i + 1 < argc) {
      share = 0;
      for (const wchar_t* c = argv[++i]; *c; ++c) {
        if (*c == L'r') share |= FILE_SHARE_READ;
        if (*c == L'w') share |= FILE_SHARE_WRITE;
        if (*c == L'd') share |= FILE_SHARE_DELETE;
      }
    } else if (arg == L"--append" && i + 1 < argc) {
      for (const wchar_t* c = argv[++i]; *c; ++c) append.push_back(static_cast<char>(*c));
    } else {
      return 2;
    }
  }
  HANDLE file = ::CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  if (!append.empty()) {
    DWORD put = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_END);
    if (!::WriteFile(file, append.data(), static_cast<DWORD>(append.size()), &put, nullptr)) return 4;
  }
  HANDLE marker = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ::CloseHandle(marker);
  ::Sleep(INFINITE);
  return 0;
}
