#include <windows.h>

// Nothing to set up or tear down: the bridge keeps no state beyond its fingerprint text.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
