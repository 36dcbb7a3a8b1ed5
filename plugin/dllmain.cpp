// Loading and unloading run none of the plug-in's code: every notification is
// acknowledged and nothing else happens.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
