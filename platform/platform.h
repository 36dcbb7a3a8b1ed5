// The only operating-system services the plug-in uses. One source file per
// platform implements them; tests link a fake in their place.
#pragma once

#include <cstdint>

namespace vrem::platform {

// Milliseconds, 32 bits, wrapping from 4294967295 to 0; origin arbitrary.
std::uint32_t ReadTick();

// Reads one value of an INI file into buffer (capacity includes the NUL).
// Yields defaultText when the file, section or key is missing or unreadable;
// never more than capacity - 1 characters, always NUL-terminated.
void ReadProfileValue(const char* section, const char* key, const char* defaultText, char* buffer,
                      std::uint32_t capacity, const char* path);

// Sets one key, creating the file and section as needed and leaving every
// other key and section as it was. Failure is silent.
void WriteProfileValue(const char* section, const char* key, const char* value, const char* path);

}  // namespace vrem::platform
