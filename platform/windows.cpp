// The Windows platform: the system tick and the system's INI profile functions.
#include <windows.h>

#include "platform/platform.h"

namespace vrem::platform {

std::uint32_t ReadTick() { return GetTickCount(); }

void ReadProfileValue(const char* section, const char* key, const char* defaultText, char* buffer,
                      std::uint32_t capacity, const char* path) {
  GetPrivateProfileStringA(section, key, defaultText, buffer, capacity, path);
}

void WriteProfileValue(const char* section, const char* key, const char* value, const char* path) {
  WritePrivateProfileStringA(section, key, value, path);
}

}  // namespace vrem::platform
