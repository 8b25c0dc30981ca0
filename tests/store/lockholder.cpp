// Takes the named mutex given as the first argument, then writes the marker file given as the
// second and holds the mutex until it is killed (or until the optional third argument, in ms).
#include <windows.h>

#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE mutex = ::CreateMutexExW(nullptr, argv[1], 0, MAXIMUM_ALLOWED | SYNCHRONIZE | MUTEX_MODIFY_STATE);
  if (!mutex || ::WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 3;
  HANDLE marker = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ::CloseHandle(marker);
  ::Sleep(argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : INFINITE);
  ::ReleaseMutex(mutex);
  return 0;
}
