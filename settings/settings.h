// The settings file: section "vrem", keys "MaxFPS" and "MovingBackground",
// read on LoadSettings; defaults of missing keys plus "Version" and "Author"
// written on SaveSettings. The two entry points are declared in
// plugin/module.h.
#pragma once

#include <cstdint>

#include "plugin/module.h"

namespace vrem {

inline constexpr char kSettingsSection[] = "vrem";
inline constexpr char kAuthorText[] = "the vrem project";

// Skips tab, LF, VT, FF, CR and space, takes one optional sign, then decimal
// digits modulo 2^32; anything else ends the number. No digit gives 0.
std::int32_t ParseSettingInt(const char* text);

}  // namespace vrem
