// LoadSettings and SaveSettings. A key counts as missing exactly when its text
// parses to the sentinel that both reads pass as their default.
#include "settings/settings.h"

#include <charconv>

#include "platform/platform.h"
#include "plugin/state.h"
#include "plugin/version.h"

namespace vrem {

namespace {

constexpr std::int32_t kDefaultMaxFps = 100;
constexpr std::uint32_t kValueCapacity = 256;

struct SettingRead {
  std::int32_t value;
  bool absent;
};

// A null path reads as a missing file. On Windows it would name the system's
// own profile file, which the plug-in must never read or write.
SettingRead ReadSetting(const char* key, char (&buffer)[kValueCapacity], const char* path) {
  if (!path) return {kMissing, true};
  platform::ReadProfileValue(kSettingsSection, key, kMissingText, buffer, kValueCapacity, path);
  const std::int32_t value = ParseSettingInt(buffer);
  return {value, value == kMissing};
}

void WriteSettingInt(const char* key, std::int32_t value, const char* path) {
  char text[12];  // "-2147483648" and the NUL
  *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
  platform::WriteProfileValue(kSettingsSection, key, text, path);
}

}  // namespace

}  // namespace vrem

extern "C" std::int32_t VREM_CDECL LoadSettings(const char* path) {
  ModuleState& s = moduleState;
  char buffer[vrem::kValueCapacity];

  const vrem::SettingRead fps = vrem::ReadSetting(vrem::kMaxFpsKey, buffer, path);
  s.maxFpsAbsent = fps.absent;
  s.maxFps = fps.absent ? vrem::kDefaultMaxFps : fps.value;
  if (s.maxFps <= 0) s.maxFps = 1;
  s.frameIntervalMs = static_cast<std::uint32_t>(1000 / s.maxFps);

  const vrem::SettingRead drift = vrem::ReadSetting(vrem::kMovingBackgroundKey, buffer, path);
  s.movingBackgroundAbsent = drift.absent;
  s.movingBackground = vrem::DriftSwitchOf(drift.value);
  return 1;
}

// Writes only keys that were missing at the last load, so a value the user set
// stays in the file untouched, even one the load replaced in memory. A null
// path writes nothing.
extern "C" std::int32_t VREM_CDECL SaveSettings(const char* path) {
  const ModuleState& s = moduleState;
  if (!path) return 1;
  if (s.maxFpsAbsent) vrem::WriteSettingInt(vrem::kMaxFpsKey, s.maxFps, path);
  if (s.movingBackgroundAbsent)
    vrem::WriteSettingInt(vrem::kMovingBackgroundKey, s.movingBackground, path);
  vrem::platform::WriteProfileValue(vrem::kSettingsSection, vrem::kVersionKey, VREM_VERSION, path);
  vrem::platform::WriteProfileValue(vrem::kSettingsSection, vrem::kAuthorKey, vrem::kAuthorText,
                                    path);
  return 1;
}
