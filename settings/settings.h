// The settings file: section "vrem", keys "MaxFPS" and "MovingBackground",
// read on LoadSettings; defaults of missing keys plus "Version" and "Author"
// written on SaveSettings. The two entry points are declared in
// plugin/module.h; the rules here are also what hosts and tools use to read
// the file as the plug-in does.
#pragma once

#include <cstdint>

#include "plugin/module.h"

namespace vrem {

inline constexpr char kSettingsSection[] = "vrem";
inline constexpr char kMaxFpsKey[] = "MaxFPS";
inline constexpr char kMovingBackgroundKey[] = "MovingBackground";
inline constexpr char kVersionKey[] = "Version";
inline constexpr char kAuthorKey[] = "Author";
inline constexpr char kAuthorText[] = "the vrem project";

// The default text of every read: a key whose text parses to kMissing counts
// as missing, whatever the file holds, so neither key can hold that value.
inline constexpr char kMissingText[] = "12345";
inline constexpr std::int32_t kMissing = 12345;

// Skips tab, LF, VT, FF, CR and space, takes one optional sign, then decimal
// digits modulo 2^32; anything else ends the number. No digit gives 0.
constexpr std::int32_t ParseSettingInt(const char* text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (blank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::uint32_t value = 0;  // unsigned: the digits accumulate modulo 2^32
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

// The drift switch that a parsed "MovingBackground" text gives: off when the
// key is missing or 0, else on.
constexpr bool DriftSwitchOf(std::int32_t parsed) { return parsed != kMissing && parsed != 0; }

}  // namespace vrem
