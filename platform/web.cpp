// The browser platform: a tick set by the page from its own clock, and the
// page's options standing in for the settings file. Saving writes nothing.
#include "platform/web.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace vrem::platform {

namespace {

struct Option {
  const char* key;
  char value[16];  // a 32-bit integer in decimal and the NUL, with room to spare
  bool present;
};

struct {
  std::uint32_t now;
  int readings;
} tick;

// Indexed by web::Key.
Option options[] = {{"MaxFPS", {}, false}, {"MovingBackground", {}, false}};

}  // namespace

std::uint32_t ReadTick() {
  ++tick.readings;
  return tick.now;
}

void ReadProfileValue(const char*, const char* key, const char* defaultText, char* buffer,
                      std::uint32_t capacity, const char*) {
  const char* text = defaultText;
  for (const Option& option : options)
    if (option.present && std::strcmp(option.key, key) == 0) text = option.value;
  const std::size_t length = std::min<std::size_t>(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

void WriteProfileValue(const char*, const char*, const char*, const char*) {}

namespace web {

void SetTick(std::uint32_t now) {
  tick.now = now;
  tick.readings = 0;
}

int TickReadingsSinceSet() { return tick.readings; }

void SetProfileValue(Key key, const char* value) {
  Option& option = options[static_cast<int>(key)];
  option.present = value != nullptr;
  if (!value) return;
  const std::size_t length = std::min(std::strlen(value), sizeof option.value - 1);
  std::memcpy(option.value, value, length);
  option.value[length] = '\0';
}

}  // namespace web

}  // namespace vrem::platform
