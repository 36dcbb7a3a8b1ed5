// The settings file: section "vrem", keys "MaxFPS" and "MovingBackground",
// read on LoadSettings; defaults of missing keys plus "Version" and "Author"
// written on SaveSettings.
#pragma once

#include <cstdint>

#include "plugin/module.h"

extern "C" {

// Entry points (threading: see plugin/module.h). The path names the settings
// file and is used only during the call. Both always return 1.
std::int32_t VREM_CDECL LoadSettings(const char* path);
std::int32_t VREM_CDECL SaveSettings(const char* path);
}

namespace vrem {

inline constexpr char kSettingsSection[] = "vrem";
inline constexpr char kAuthorText[] = "the vrem project";

// Skips tab, LF, VT, FF, CR and space, takes one optional sign, then decimal
// digits modulo 2^32; anything else ends the number. No digit gives 0.
std::int32_t ParseSettingInt(const char* text);

}  // namespace vrem
